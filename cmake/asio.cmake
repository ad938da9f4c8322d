# Standalone asio, header-only, from Debian's libasio-dev in /usr/include.
# A cross compiler must not search /usr/include (glibc's headers are there
# too), so for it the build stages a folder holding only asio.hpp and asio/.
find_path(VELKO_ASIO_INCLUDE asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
    set(VELKO_ASIO_STAGE ${CMAKE_BINARY_DIR}/asio-include)
    file(COPY ${VELKO_ASIO_INCLUDE}/asio.hpp ${VELKO_ASIO_INCLUDE}/asio
         DESTINATION ${VELKO_ASIO_STAGE})
    set(VELKO_ASIO_INCLUDE ${VELKO_ASIO_STAGE})
endif()

# velko_use_asio(TARGET): asio for the target and whoever links it.
function(velko_use_asio target)
    target_include_directories(${target} SYSTEM PUBLIC ${VELKO_ASIO_INCLUDE})
    target_compile_definitions(${target} PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
    if(WIN32)
        target_compile_definitions(${target} PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
    endif()
endfunction()
