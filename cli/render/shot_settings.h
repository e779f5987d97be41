// The shot file: NAME.settings.json beside the sequence-data file NAME.EXT.
// quor prime (or the render that writes the record) stores in it what was
// chosen on the shot's first frame (the backing colour picked, every value
// the render starts from) and what identifies the shot, so that every task
// of a farm, the page and a resumed run key with the same values without
// choosing again, and a record is never used on another shot by mistake.
#pragma once
#include <cstdint>
#include <string>

#include "cli/values/chroma_pick.h"
#include "cli/values/json.h"

namespace subhost {
struct Frame;
}

namespace quor {

// What tells one shot from another: its foreground's file name (without
// the folder, so that a shot can move), its frame size, its frames and a
// digest of its first frame's decoded pixels.
struct ShotIdentity {
    std::string fgName;
    int width = 0, height = 0;
    int firstFrame = 0, lastFrame = 0;
    std::string firstFrameDigest;   // 16 hexadecimal digits
};

struct ShotSettings {
    ShotIdentity shot;
    bool picked = false;            // the backing colour was picked on the first frame
    Rgb chroma;                     // the pick
    std::string chosen;             // how the values were chosen, for messages
    JsonValue values;               // every value, as a preset file holds them
};

// "shot.seq" -> "shot.settings.json", in the same folder.
std::string SettingsPathFor(const std::string& sequenceData);

// 64-bit FNV-1a over the frame's size and the bytes of its visible pixels.
std::string FrameDigest(const subhost::Frame& frame);

// The settings file as JSON; `valuesJson` is the "values" object's text.
std::string ShotSettingsJson(const ShotSettings& settings, const std::string& valuesJson);

// Reads PATH. *exists is false (and the result true) when there is none.
// Errors name the file.
bool ReadShotSettings(const std::string& path, ShotSettings* settings, bool* exists,
                      std::string* error);

// Written as output frames are (temporary name, rename).
bool WriteShotSettings(const std::string& path, const std::string& json, std::string* error);

// How `run` differs from the shot `stored` describes ("" when it is the
// same shot): "its foreground is b.#.png, not a.#.png; ...".
std::string ShotDifference(const ShotIdentity& stored, const ShotIdentity& run);

}  // namespace quor
