# Boost.Asio (and Boost.Beast for the web face), header-only, from Debian's
# libboost-dev in /usr/include. A cross compiler must not search /usr/include
# (glibc's headers are there too), so for it the build stages a folder holding
# only a link to Boost's headers.
find_path(VELKO_BOOST_INCLUDE boost/asio/io_context.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
    set(VELKO_BOOST_STAGE ${CMAKE_BINARY_DIR}/boost-include)
    file(MAKE_DIRECTORY ${VELKO_BOOST_STAGE})
    file(CREATE_LINK ${VELKO_BOOST_INCLUDE}/boost ${VELKO_BOOST_STAGE}/boost SYMBOLIC)
    set(VELKO_BOOST_INCLUDE ${VELKO_BOOST_STAGE})
endif()

# velko_use_asio(TARGET): Boost.Asio for the target and whoever links it.
function(velko_use_asio target)
    target_include_directories(${target} SYSTEM PUBLIC ${VELKO_BOOST_INCLUDE})
    target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
    if(WIN32)
        target_compile_definitions(${target} PUBLIC _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
        target_link_libraries(${target} PUBLIC ws2_32 mswsock)
    endif()
endfunction()
