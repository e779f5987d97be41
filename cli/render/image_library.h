// The image code: reading and writing image files (image_io.h,
// output_format.h, frame_encoder.h) and movies (movie.h), on OpenImageIO.
// OpenImageIO brings some 260 shared objects that take the better part of a
// second to load, so quor keeps this code in a library of its own,
// quor_images.so beside it (or in ../lib/quor once installed), loaded the
// first time a command reads or writes an image: --help, params or farm
// chunks never load it. In quor the functions of those headers call through
// the table below (image_calls.cpp); the tests link the code itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/render/image_io.h"
#include "cli/render/movie.h"
#include "cli/render/output_format.h"

namespace quor {

// Changes whenever the table changes, so that quor never calls into a
// library of another build.
constexpr int kImageLibraryVersion = 3;

struct ImageLibrary {
    int version;
    void (*setPixelLimit)(long long maxPixels);
    bool (*checkPluginSize)(const std::string& path, const ImageHeader& header, int rowPad,
                            std::string* error);
    bool (*readHeader)(const std::string& path, ImageHeader* header, std::string* error);
    bool (*readFrame)(const std::string& path, int rowPad, subhost::Frame* frame,
                      std::string* error, const std::string& fromColorspace);
    bool (*canWrite)(const std::string& path, std::string* error);
    bool (*checkColourSpaces)(const std::string& inputSpace, const OutputFormat& format,
                              std::string* error);
    bool (*formatSaysAssociated)(const std::string& path);
    bool (*encodeOutput)(const std::string& path, const subhost::Frame& frame,
                         const std::vector<uint8_t>* matte, const OutputFormat& format,
                         EncodedFrame* encoded, std::string* error);
    bool (*encodeMatte)(const std::string& path, const std::vector<uint8_t>& matte, int width,
                        int height, const OutputFormat& format, EncodedFrame* encoded,
                        std::string* error);
    bool (*encodeFrame)(const std::string& path, const subhost::Frame& frame,
                        EncodedFrame* encoded, std::string* error);
    std::string (*keyingConversion)(const std::string& fileSpace);
    bool (*probeMovie)(const std::string& path, bool* isMovie, MovieInfo* info,
                       std::string* error);
    bool (*readMovieFrame)(const std::string& path, int frame, int frames, int width, int height,
                           int rowPad, subhost::Frame* out, std::string* error);
    bool (*checkPixelLimit)(const std::string& path, long long width, long long height,
                            std::string* error);
};

}  // namespace quor

// The library's one exported entry: its table.
extern "C" const quor::ImageLibrary* QuorImageLibrary();
