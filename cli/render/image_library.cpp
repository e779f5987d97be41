// The table of quor_images.so.
#include "cli/render/image_library.h"

#include "cli/render/frame_writer.h"

// Gathers the image and movie functions into one constant table, so that this single exported
// symbol gives a caller access to them.
extern "C" __attribute__((visibility("default"))) const quor::ImageLibrary* QuorImageLibrary() {
    // Filled by position, so entries must keep ImageLibrary's member order; static, so the
    // returned pointer outlives the call.
    static const quor::ImageLibrary table = {
        quor::kImageLibraryVersion, quor::SetPixelLimit,    quor::CheckPluginSize,
        quor::ReadHeader,           quor::ReadFrame,        quor::CanWrite,
        quor::CheckColourSpaces,    quor::FormatSaysAssociated, quor::EncodeOutput,
        quor::EncodeMatte,          quor::EncodeFrame,      quor::KeyingConversion,
        quor::ProbeMovie,
        quor::ReadMovieFrame,       quor::CheckPixelLimit,
    };
    return &table;
}
