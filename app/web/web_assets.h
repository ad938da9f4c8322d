// The page, its script, style and pictures, compiled into the program from
// app/web/assets and app/resources, so nothing is read from disk to serve them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TWebAsset {
    std::string Path; // as requested, e.g. "/" or "/status_green.png"
    const char* Type;
    const unsigned char* Data;
    std::size_t Size;
};

const std::vector<TWebAsset>& WebAssets();
