#include "cli/render/output_format.h"

#include <algorithm>
#include <memory>

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include "cli/render/frame_encoder.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

OIIO::TypeDesc FileType(const std::string& depth) {
    if (depth == "16") return OIIO::TypeDesc::UINT16;
    if (depth == "half") return OIIO::TypeDesc::HALF;
    if (depth == "float") return OIIO::TypeDesc::FLOAT;
    return OIIO::TypeDesc::UINT8;
}

std::string FormatName(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    return out ? out->format_name() : "";
}

// Converts straight colour triples in place.
bool ConvertColour(const OutputFormat& format, std::vector<float>* rgb, int width, int height,
                   const std::string& path, std::string* error) {
    OIIO::ColorConfig config;
    OIIO::ColorProcessorHandle processor =
        config.createColorProcessor(format.convertFrom, format.colorspace);
    if (!processor) {
        *error = path + ": no conversion from colour space \"" + format.convertFrom + "\" to \"" +
                 format.colorspace + "\"";
        return false;
    }
    processor->apply(rgb->data(), width, height, 3, sizeof(float), 3 * sizeof(float),
                     3 * sizeof(float) * size_t(width));
    return true;
}

// The colour space as each format can carry it. OpenImageIO's OpenEXR
// writer drops its colour-space attribute, so EXR files get a header string
// of their own; TIFF keeps none, since its colour-space tag goes into an
// Exif block that this library's TIFF writer cannot write to memory.
void TagColourSpace(const std::string& colorspace, const std::string& formatName,
                    OIIO::ImageSpec* spec) {
    if (colorspace.empty() || formatName == "tiff") return;
    spec->attribute("oiio:ColorSpace", colorspace);
    if (formatName == "openexr") spec->attribute("colorspace", colorspace);
}

// The foreground's windows, frame rate and pixel aspect, where it has them
// beyond a plain frame; a plain frame's files stay as they were.
void SetFrameAttributes(const OutputFormat& output, OIIO::ImageSpec* spec) {
    const FrameLayout& format = output.layout;
    if (format.x || format.y || format.fullX || format.fullY ||
        (format.fullWidth && (format.fullWidth != spec->width || format.fullHeight != spec->height))) {
        spec->x = format.x;
        spec->y = format.y;
        spec->full_x = format.fullX;
        spec->full_y = format.fullY;
        spec->full_width = format.fullWidth;
        spec->full_height = format.fullHeight;
    }
    if (format.fpsNumerator > 0 && format.fpsDenominator > 0) {
        const int rate[2] = {format.fpsNumerator, format.fpsDenominator};
        spec->attribute("FramesPerSecond", OIIO::TypeRational, rate);
    }
    if (format.pixelAspect > 0 && format.pixelAspect != 1.0f)
        spec->attribute("PixelAspectRatio", format.pixelAspect);
}

void SetCompression(const OutputFormat& format, OIIO::ImageSpec* spec) {
    if (format.pngLevel >= 0) spec->attribute("png:compressionLevel", format.pngLevel);
    if (format.pngFilter >= 0) spec->attribute("png:filter", format.pngFilter);
}

}  // namespace

bool CheckColourSpaces(const std::string& inputSpace, const OutputFormat& format,
                       std::string* error) {
    OIIO::ColorConfig config;
    if (!inputSpace.empty() && !config.createColorProcessor(inputSpace, "sRGB")) {
        *error = "--colorspace-in " + inputSpace + ": no conversion from this colour space to sRGB";
        return false;
    }
    if (!format.convertFrom.empty() && !format.colorspace.empty() &&
        format.convertFrom != format.colorspace &&
        !config.createColorProcessor(format.convertFrom, format.colorspace)) {
        *error = "--colorspace-out " + format.colorspace + ": no conversion from colour space \"" +
                 format.convertFrom + "\" to it";
        return false;
    }
    return true;
}

bool FormatSaysAssociated(const std::string& path) {
    const std::string name = FormatName(path);
    return name == "openexr" || name == "tiff";
}

bool EncodeOutput(const std::string& path, const subhost::Frame& frame,
                  const std::vector<uint8_t>* matte, const OutputFormat& format,
                  EncodedFrame* encoded, std::string* error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = path + ": no image format writes this kind of file";
        return false;
    }
    const bool withAlpha = out->supports("alpha");
    const int n = withAlpha ? 4 : 3;
    const int width = frame.width, height = frame.height;
    const size_t pixels = size_t(width) * size_t(height);
    const bool convert = !format.convertFrom.empty() && !format.colorspace.empty() &&
                         format.convertFrom != format.colorspace;
    OIIO::ImageSpec spec(width, height, n, FileType(format.depth));
    TagColourSpace(format.colorspace, out->format_name(), &spec);
    SetCompression(format, &spec);
    SetFrameAttributes(format, &spec);
    if (!matte && !convert && spec.format == OIIO::TypeDesc::UINT8) {
        // The rendered bytes as they are, colour marked unassociated.
        if (withAlpha) {
            spec.alpha_channel = 3;
            spec.attribute("oiio:UnassociatedAlpha", 1);
        }
        std::vector<uint8_t> bytes(pixels * size_t(n));
        uint8_t* dst = bytes.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x, dst += n) {
                const uint8_t* src = frame.Pixel(x, y);
                dst[0] = src[1];
                dst[1] = src[2];
                dst[2] = src[3];
                if (withAlpha) dst[3] = src[0];
            }
        }
        return EncodeImage(path, spec, OIIO::TypeDesc::UINT8, bytes.data(), encoded, error);
    }
    std::vector<float> rgb(pixels * 3), alpha(pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const uint8_t* p = frame.Pixel(x, y);   // alpha, red, green, blue
            alpha[i] = (matte ? (*matte)[i] : p[0]) / 255.0f;
            for (int c = 0; c < 3; ++c) rgb[i * 3 + size_t(c)] = p[1 + c] / 255.0f;
        }
    }

    // A keyed foreground's colour is associated with its matte: divided
    // for a straight file, and around a colour conversion, which works on
    // straight colour. A file without alpha keeps it associated: the
    // foreground over black, as the associated colour of a file with alpha
    // shows it (straight colour without its alpha would be neither).
    const bool straightFormat = !FormatSaysAssociated(path);
    const bool associatedOut =
        matte && (!withAlpha || format.alpha == AlphaMode::kAssociated ||
                  (format.alpha == AlphaMode::kByFormat && !straightFormat));
    if (matte && (!associatedOut || convert)) {
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) {
                float& v = rgb[i * 3 + size_t(c)];
                v = alpha[i] > 0 ? std::min(1.0f, v / alpha[i]) : 0.0f;
            }
    }
    if (convert && !ConvertColour(format, &rgb, width, height, path, error)) return false;
    if (associatedOut && convert) {
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + size_t(c)] *= alpha[i];
    }

    std::vector<float> values(pixels * size_t(n));
    for (size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) values[i * size_t(n) + size_t(c)] = rgb[i * 3 + size_t(c)];
        if (withAlpha) values[i * size_t(n) + 3] = alpha[i];
    }
    if (withAlpha) {
        spec.alpha_channel = 3;
        // Straight formats are always told so, or their writers would divide
        // colour that is already straight (or chosen to stay associated).
        spec.attribute("oiio:UnassociatedAlpha", associatedOut && !straightFormat ? 0 : 1);
    }
    return EncodeImage(path, spec, OIIO::TypeDesc::FLOAT, values.data(), encoded, error);
}

bool EncodeMatte(const std::string& path, const std::vector<uint8_t>& matte, int width,
                 int height, const OutputFormat& format, EncodedFrame* encoded,
                 std::string* error) {
    std::vector<float> values(matte.size());
    for (size_t i = 0; i < matte.size(); ++i) values[i] = matte[i] / 255.0f;
    OIIO::ImageSpec spec(width, height, 1, FileType(format.depth));
    SetCompression(format, &spec);
    SetFrameAttributes(format, &spec);
    spec.channelnames = {"Y"};
    return EncodeImage(path, spec, OIIO::TypeDesc::FLOAT, values.data(), encoded, error);
}

}  // namespace quor
