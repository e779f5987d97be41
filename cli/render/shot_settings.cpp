/*
 * Turns a shot's settings into JSON text and back, and tells whether two shot identities match.
 * ShotSettingsJson makes the text that WriteShotSettings stores, and ReadShotSettings checks its
 * structure on the way back. Reading does not compare shots: the caller has to pass the stored
 * identity and its own, with a digest from FrameDigest, to ShotDifference before relying on the
 * values.
 */
#include "cli/render/shot_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/render/frame_writer.h"
#include "subhost/substitute_host.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// The first member of that name wins. The result points into `object` and lasts no longer than it
// does; null means absent.
const JsonValue* Member(const JsonValue& object, const std::string& name) {
    for (const auto& m : object.members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// Takes Member's null as a failure, so lookups can be passed straight in. 24.0 passes, 23.976 does
// not, and *number is written only on success.
bool WholeNumber(const JsonValue* value, int* number) {
    if (!value || !value->IsNumber() || value->number != double(int(value->number))) return false;
    *number = int(value->number);
    return true;
}

}  // namespace

// Only the last extension is replaced: shot.v2.seq gives shot.v2.settings.json. Names that differ
// in that extension alone, such as a.seq and a.dat, share one settings file.
std::string SettingsPathFor(const std::string& sequenceData) {
    fs::path path(sequenceData);
    path.replace_extension(".settings.json");
    return path.string();
}

std::string FrameDigest(const subhost::Frame& frame) {
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    // The shifts feed each size low byte first whatever the machine's byte order: 1920 gives 128,
    // 7, 0, 0. Hashing the size tells a 2x8 frame from a 4x4 one with the same bytes.
    for (int32_t size : {frame.width, frame.height})
        for (int b = 0; b < 4; ++b) add(uint8_t(uint32_t(size) >> (8 * b)));
    // Each row is read from its own start, four bytes a pixel, so padding between rows has no part
    // in the digest.
    for (int32_t y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.Pixel(0, y);
        for (size_t i = 0; i < size_t(frame.width) * 4; ++i) add(row[i]);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// `valuesJson` goes in unquoted, so it must already be a JSON object or ReadShotSettings will
// refuse the file.
std::string ShotSettingsJson(const ShotSettings& s, const std::string& valuesJson) {
    const ShotIdentity& id = s.shot;
    std::string text = "{\n  \"shot\": {\"fg\": " + JsonQuote(id.fgName) +
                       ", \"width\": " + std::to_string(id.width) +
                       ", \"height\": " + std::to_string(id.height) +
                       ", \"first_frame\": " + std::to_string(id.firstFrame) +
                       ", \"last_frame\": " + std::to_string(id.lastFrame) +
                       ",\n           \"first_frame_digest\": " + JsonQuote(id.firstFrameDigest) +
                       "},\n  \"chroma_pick\": ";
    text += s.picked ? "[" + std::to_string(s.chroma.red) + ", " + std::to_string(s.chroma.green) +
                           ", " + std::to_string(s.chroma.blue) + "]"
                     : std::string("null");
    text += ",\n  \"chosen\": " + JsonQuote(s.chosen) + ",\n  \"values\": " + valuesJson + "\n}\n";
    return text;
}

bool ReadShotSettings(const std::string& path, ShotSettings* s, bool* exists, std::string* error) {
    std::error_code ec;
    *exists = fs::exists(path, ec);
    if (!*exists) return true;
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": is not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) {
        *error = path + ": cannot be read";
        return false;
    }
    JsonValue doc;
    std::string why;
    if (!ParseJson(content.str(), &doc, &why)) {
        *error = path + ": " + why;
        return false;
    }
    auto bad = [&](const std::string& what) {
        *error = path + ": is not a shot settings file (" + what + ")";
        return false;
    };
    if (doc.kind != JsonValue::kObject) return bad("not an object");
    const JsonValue* shot = Member(doc, "shot");
    const JsonValue* values = Member(doc, "values");
    if (!shot || shot->kind != JsonValue::kObject) return bad("no \"shot\"");
    if (!values || values->kind != JsonValue::kObject) return bad("no \"values\"");
    // Filled in apart from *s, so that a file refused halfway leaves the caller's settings as they
    // were.
    ShotSettings read;
    const JsonValue* fg = Member(*shot, "fg");
    const JsonValue* digest = Member(*shot, "first_frame_digest");
    if (!fg || !fg->IsString() || !digest || !digest->IsString() ||
        !WholeNumber(Member(*shot, "width"), &read.shot.width) ||
        !WholeNumber(Member(*shot, "height"), &read.shot.height) ||
        !WholeNumber(Member(*shot, "first_frame"), &read.shot.firstFrame) ||
        !WholeNumber(Member(*shot, "last_frame"), &read.shot.lastFrame))
        return bad("\"shot\" needs fg, width, height, first_frame, last_frame, first_frame_digest");
    read.shot.fgName = fg->text;
    read.shot.firstFrameDigest = digest->text;
    // Null, as written when nothing was picked, and a missing member both leave `picked` false.
    if (const JsonValue* pick = Member(doc, "chroma_pick"); pick && pick->kind != JsonValue::kNull) {
        int c[3] = {0, 0, 0};
        if (pick->kind != JsonValue::kArray || pick->items.size() != 3) return bad("\"chroma_pick\"");
        // The range is checked before narrowing to a byte, where 256 would turn into 0.
        for (int i = 0; i < 3; ++i)
            if (!WholeNumber(&pick->items[size_t(i)], &c[i]) || c[i] < 0 || c[i] > 255)
                return bad("\"chroma_pick\"");
        read.picked = true;
        read.chroma.red = uint8_t(c[0]);
        read.chroma.green = uint8_t(c[1]);
        read.chroma.blue = uint8_t(c[2]);
    }
    if (const JsonValue* chosen = Member(doc, "chosen"); chosen && chosen->IsString())
        read.chosen = chosen->text;
    // Known only to be an object; its members are not checked here.
    read.values = *values;
    *s = read;
    return true;
}

bool WriteShotSettings(const std::string& path, const std::string& json, std::string* error) {
    EncodedFrame file;
    file.bytes.assign(json.begin(), json.end());
    return WriteEncodedFrame(path, file, WriteOptions(), error);
}

std::string ShotDifference(const ShotIdentity& stored, const ShotIdentity& run) {
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (run.fgName != stored.fgName)
        add("its foreground is " + run.fgName + ", not " + stored.fgName);
    if (run.width != stored.width || run.height != stored.height)
        add("its frames are " + std::to_string(run.width) + "x" + std::to_string(run.height) +
            ", not " + std::to_string(stored.width) + "x" + std::to_string(stored.height));
    // Digests are compared only when the ranges agree: a stored 1-100 against a run of 5-100
    // reports the range alone, as another first frame would be expected to hold other pixels.
    if (run.firstFrame != stored.firstFrame || run.lastFrame != stored.lastFrame)
        add("its frames are " + std::to_string(run.firstFrame) + "-" +
            std::to_string(run.lastFrame) + ", not " + std::to_string(stored.firstFrame) + "-" +
            std::to_string(stored.lastFrame));
    else if (run.firstFrameDigest != stored.firstFrameDigest)
        add("its first frame (" + std::to_string(run.firstFrame) + ") holds other pixels");
    return text;
}

}  // namespace quor
