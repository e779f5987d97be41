// Image files <-> host frames, through OpenImageIO.
//
// Frames read from files are 8-bit alpha, red, green, blue; a file without
// alpha reads as alpha 255, and deeper files are converted to 8 bits. Colour
// is taken as stored: files with unassociated alpha are not premultiplied on
// the way in, and output colour is written as it is, with the file told that
// its alpha is unassociated.
#pragma once
#include <string>

namespace subhost {
struct Frame;
}

namespace quor {

struct ImageHeader {
    int width = 0;
    int height = 0;
    bool colour = true;       // false when every channel of the file is alpha
    std::string depth;        // the stored values: "uint8", "uint16", "half", "float" …
    std::string colorspace;   // as OpenImageIO reads it ("sRGB", "Linear" …); may be empty
};

// Opens the file and reads its header only. Errors name the file.
bool ReadHeader(const std::string& path, ImageHeader* header, std::string* error);

// Reads the first image of the file into a new frame whose rows carry
// `rowPad` extra pixels of zeros. A file of alpha alone gives black with
// that alpha. With `fromColorspace` the colour is converted from that
// colour space to sRGB before it becomes 8 bits.
bool ReadFrame(const std::string& path, int rowPad, subhost::Frame* frame, std::string* error,
               const std::string& fromColorspace = "");

// True when OpenImageIO has a writer for the path's extension.
bool CanWrite(const std::string& path, std::string* error);

// Writing a frame: frame_writer.h.

}  // namespace quor
