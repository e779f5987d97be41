/*
 * Turns parameter values given as JSON into PNG bytes by running RenderSequence in this process,
 * with a plug-in host kept open to check and complete the values. Start() has to succeed first,
 * since it sets the defaults, the starting values, the frame list and the private folder that the
 * other methods use. Resolve() or Import() makes a map of name to JSON text, which Render() writes
 * out as a preset file for the render and ExportJson() returns as text. Both change the one host,
 * so they hold m_hostMutex from the first change until the values are read back.
 */
#include "cli/serve/serve_session.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands.h"
#include "cli/render/frame_writer.h"
#include "cli/render/frames.h"
#include "cli/render/library_quiet.h"
#include "cli/plugin_path.h"
#include "cli/render/sequence.h"
#include "cli/render/sequence_data.h"
#include "cli/render/shot_settings.h"
#include "cli/values/starting_values.h"
#include "cli/text.h"
#include "cli/values/value_sources.h"

namespace quor {
namespace {

// Reads whatever the host holds now, so the result depends on what was applied last. Layer
// parameters are inputs rather than values and get no entry.
std::map<std::string, std::string> CurrentValues(const std::vector<ParamInfo>& params,
                                                 subhost::SubstituteHost& host) {
    std::map<std::string, std::string> values;
    for (const ParamInfo& p : params)
        if (p.definition.param_type != PF_Param_LAYER)
            values[p.name] = ValueJson(p, host.Param(p.index));
    return values;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so that a write that fails only then, as on a
    // full disk, is reported too.
    out.close();
    if (!out) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

bool ReadBytes(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    *bytes = content.str();
    return true;
}

// Runs quor render (or prime) in this process, its error message kept.
bool RunQuiet(const Options& o, std::string* error) {
    const Status status = RenderSequence(o);
    // stdout may be buffered in full when it is not a terminal; this passes on the render's output
    // now instead of at some later time.
    std::fflush(stdout);
    if (status.Ok()) return true;
    *error = status.message.empty() ? "the render failed" : status.message;
    return false;
}

// Start() makes folders with this prefix and RemoveFoldersOfDeadServers() looks for them by it, so
// both have to use the same one.
constexpr char kFolderPrefix[] = "/tmp/quor-serve";

// Removes "/tmp/quor-serve-PID-START-XXXXXX" folders of this user whose
// server no longer runs.
void RemoveFoldersOfDeadServers() {
    const std::string prefix = std::filesystem::path(kFolderPrefix).filename().string() + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::vector<std::string> fields = Split(name.substr(prefix.size()), '-');
        long long pid = 0, start = 0;
        // "quor-serve-812-9077-Ab12Cd" leaves "812-9077-Ab12Cd" after the prefix, which is three
        // fields. A name with another count or without the two numbers was not made by Start() and
        // is left alone.
        if (fields.size() != 3 || !ParseInt(fields[0], &pid) || !ParseInt(fields[1], &start) ||
            start < 0)
            continue;
        struct stat st;
        // lstat() does not follow a symbolic link, so a link with a matching name fails the
        // directory test and its target is not touched.
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        // The system reuses PIDs, so the number from the name's second field is checked along with
        // the PID.
        if (ProcessLives(pid, static_cast<unsigned long long>(start))) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace

ServeSession::~ServeSession() {
    // Empty when Start() never ran or failed before it made the folder; there is nothing to remove
    // then.
    if (m_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// The order of steps matters, because each one changes the same host. Values applied without
// options are read back as m_defaults, the given options and presets come next, and
// ChooseStartingValues() works on top of those before m_start is read. On failure *usage is true
// when the values given in the options were refused, and otherwise as the failing step sets it.
bool ServeSession::Start(const Options& options, std::string* error, bool* usage) {
    m_options = options;
    *usage = false;
    if (!LoadPlugin(options.plugin, &m_host, error)) return false;
    if (!m_host.StartSequence(error)) {
        *error = "the plug-in's set-up failed: " + *error;
        return false;
    }
    m_params = ReadParams(m_host);

    if (!options.sequenceData.empty()) {
        SequenceBytes bytes{};
        bool exists = false;
        if (!ReadSequenceData(options.sequenceData, &bytes, &exists, error)) return false;
        // A path with no file behind it leaves m_storedRecord empty, so the session goes on as if
        // no record had been named and RecordFor() primes its own.
        if (exists) {
            m_storedRecord = options.sequenceData;
            m_storedChroma = ColoursOf(bytes).picked;
        }
    }

    // The defaults every preset applies over, then the starting values as a
    // quor render of these options would choose them.
    Options none;
    bool chromaNamed = false;
    if (!ApplyValues(none, ValueSources(), m_params, &m_host, &chromaNamed, error)) return false;
    m_defaults = CurrentValues(m_params, m_host);
    ValueSources given;
    given.presetFiles = options.presets;
    if (!ApplyValues(options, given, m_params, &m_host, &chromaNamed, error)) {
        *usage = true;
        return false;
    }
    SequencePlan plan;
    // The plan used for choosing the values is that of a prime without an output file, while
    // m_frames below lists the frames of the options as given.
    Options firstFrame = options;
    firstFrame.command = "prime";
    firstFrame.out.clear();
    if (!PlanSequence(firstFrame, &plan, error, usage)) return false;
    if (!ListFrames(options, &m_frames, &m_numbered, error)) return false;
    if (plan.frames.empty() || m_frames.empty()) {
        *error = "no frames to show";
        return false;
    }
    ShotSettings fromFile;
    bool haveSettings = false;
    if (!m_storedRecord.empty() &&
        !ReadShotSettings(SettingsPathFor(m_storedRecord), &fromFile, &haveSettings, error))
        return false;
    std::string report;
    // Null pointers stand for "no stored colour" and "no stored settings", so an unset
    // m_storedChroma is not mistaken for a real colour.
    const Status chosen = ChooseStartingValues(
        options, plan, chromaNamed, m_storedRecord.empty() ? nullptr : &m_storedChroma,
        haveSettings ? &fromFile : nullptr, m_params, &m_host, &report);
    if (!report.empty()) WriteError(report);
    // "quor: chroma colour …; automatic choice for a blue backing": the
    // page tells it, without the prefix, with the last line.
    m_chosen = report;
    while (!m_chosen.empty() && m_chosen.back() == '\n') m_chosen.pop_back();
    // If the report is "note" and "quor: blue" on two lines, the final newline is already gone,
    // this keeps "quor: blue", and the next step cuts the six characters of the prefix to leave
    // "blue".
    if (m_chosen.rfind('\n') != std::string::npos) m_chosen = m_chosen.substr(m_chosen.rfind('\n') + 1);
    if (m_chosen.rfind("quor: ", 0) == 0) m_chosen = m_chosen.substr(6);
    if (!chosen.Ok()) {
        *error = chosen.message;
        *usage = chosen.code == kExitUsage;
        return false;
    }
    m_start = CurrentValues(m_params, m_host);

    // Named after this process, so that the folder of a server that was
    // killed (and could not remove it) is known as such and removed here.
    RemoveFoldersOfDeadServers();
    std::string folder = std::string(kFolderPrefix) + ProcessTag() + "-XXXXXX";
    // mkdtemp() replaces the X characters in place and makes the folder accessible to this user
    // only. m_folder is set only after success, so the destructor does not try to remove a path
    // that was never made.
    if (!mkdtemp(folder.data())) {
        *error = "cannot make a private folder in /tmp";
        return false;
    }
    m_folder = folder;
    return true;
}

bool ServeSession::HasFrame(int frame) const {
    for (int f : m_frames)
        if (f == frame) return true;
    return false;
}

std::string ServeSession::SessionJson() const {
    // The map's values are JSON text already and go in unquoted; only the names need quoting. A
    // size above 1 means that something follows the opening brace, so a comma is due.
    auto object = [](const std::map<std::string, std::string>& values) {
        std::string text = "{";
        for (const auto& v : values)
            text += std::string(text.size() > 1 ? ", " : "") + JsonQuote(v.first) + ": " + v.second;
        return text + "}";
    };
    std::string frames;
    for (int f : m_frames) frames += (frames.empty() ? "" : ", ") + std::to_string(f);
    auto name = [](const std::string& path) {
        // An input that was not given becomes null, and for the others only the file name is told,
        // without its folder.
        return path.empty() ? std::string("null")
                            : JsonQuote(std::filesystem::path(path).filename().string());
    };
    // The values the start changed from the defaults: what the choice set.
    std::string chosen;
    for (const ParamInfo& p : m_params) {
        auto start = m_start.find(p.name), dflt = m_defaults.find(p.name);
        // Both sides are JSON text made by CurrentValues(), so comparing the strings is enough to
        // find a changed value.
        if (start == m_start.end() || dflt == m_defaults.end() || start->second == dflt->second)
            continue;
        chosen += (chosen.empty() ? "" : ", ") + JsonQuote(p.name);
    }
    return "{\"params\": " + ParamsJson(m_params) + ", \"values\": " + object(m_start) +
           ",\n \"chosen\": {\"how\": " + JsonQuote(m_chosen) + ", \"names\": [" + chosen + "]}" +
           ",\n \"defaults\": " + object(m_defaults) + ",\n \"frames\": [" + frames +
           "], \"numbered\": " + (m_numbered ? "true" : "false") +
           ",\n \"inputs\": {\"fg\": " + name(m_options.fg) + ", \"bg\": " + name(m_options.bg) +
           ", \"key_in\": " + name(m_options.keyIn) + "}}\n";
}

bool ServeSession::Resolve(const JsonValue& values, std::map<std::string, std::string>* resolved,
                           std::string* error) {
    if (values.kind != JsonValue::kObject) {
        *error = "the values must be an object of name -> value";
        return false;
    }
    // The lock covers everything from the reset to the read-back. Starting values go on first and
    // the request's values over them, so a name the request leaves out gets its starting value and
    // not what an earlier call left in the host.
    std::lock_guard<std::mutex> lock(m_hostMutex);
    m_host.ResetParams();
    std::string start = "{";
    for (const auto& v : m_start)
        start += std::string(start.size() > 1 ? ", " : "") + JsonQuote(v.first) + ": " + v.second;
    JsonValue startValues;
    if (!ParseJson(start + "}", &startValues, error) ||
        !ApplyPreset(m_params, startValues, &m_host, error) ||
        !ApplyPreset(m_params, values, &m_host, error))
        return false;
    *resolved = CurrentValues(m_params, m_host);
    return true;
}

std::string ServeSession::ValuesJson(const std::map<std::string, std::string>& resolved) const {
    // In the plug-in's order, as quor preset writes them.
    std::string text = "{";
    // The map is sorted by name, so the loop goes over m_params to get the plug-in's order. A name
    // that is not a parameter is dropped.
    for (const ParamInfo& p : m_params) {
        auto v = resolved.find(p.name);
        if (v == resolved.end()) continue;
        text += std::string(text.size() > 1 ? "," : "") + "\n  " + JsonQuote(p.name) + ": " +
                v->second;
    }
    return text + "\n}\n";
}

// Compares JSON text with the defaults: where the default is 50, a resolved 50 is left out and a
// 60 is kept. A name without a default is kept as well.
std::string ServeSession::ExportJson(const std::map<std::string, std::string>& resolved,
                                     bool all) const {
    std::map<std::string, std::string> kept;
    for (const auto& v : resolved) {
        auto d = m_defaults.find(v.first);
        if (all || v.first == "Chroma Color" || d == m_defaults.end() || d->second != v.second)
            kept.insert(v);
    }
    return ValuesJson(kept);
}

bool ServeSession::Import(const std::string& text, std::map<std::string, std::string>* resolved,
                          std::vector<std::string>* named, std::string* error) {
    JsonValue preset;
    if (!ParseJson(text, &preset, error)) return false;
    std::lock_guard<std::mutex> lock(m_hostMutex);
    Options none;
    bool chromaNamed = false;
    std::vector<int> indices;
    // Applying empty options first makes the defaults the base here, unlike Resolve(), which
    // builds on the starting values. The indices filled by ApplyPreset() tell which parameters the
    // file named.
    if (!ApplyValues(none, ValueSources(), m_params, &m_host, &chromaNamed, error) ||
        !ApplyPreset(m_params, preset, &m_host, error, &indices))
        return false;
    *resolved = CurrentValues(m_params, m_host);
    named->clear();
    // Walking the parameters on the outside gives *named the plug-in's order, and the break lists
    // a parameter once even if its index occurs twice.
    for (const ParamInfo& p : m_params)
        for (int i : indices)
            if (i == p.index) {
                named->push_back(p.name);
                break;
            }
    return true;
}

// The record of one quor render over the shot for this chroma colour: the
// --sequence-data file where it was refined for this colour, else one primed
// on the shot's first frame once per colour.
bool ServeSession::RecordFor(const std::string& valuesFile, const Rgb& chroma, std::string* path,
                             std::string* error) {
    if (!m_storedRecord.empty() && chroma.red == m_storedChroma.red &&
        chroma.green == m_storedChroma.green && chroma.blue == m_storedChroma.blue) {
        *path = m_storedRecord;
        return true;
    }
    // Red 0, green 200 and blue 40 give the key "0,200,40"; the commas keep different colours from
    // running into the same digits.
    const std::string key = std::to_string(chroma.red) + "," + std::to_string(chroma.green) +
                            "," + std::to_string(chroma.blue);
    auto known = m_records.find(key);
    if (known != m_records.end()) {
        *path = known->second;
        return true;
    }
    // Keeps the inputs and other options of the start, but takes the values from the file alone,
    // as Render() does, and asks for no image output.
    Options prime = m_options;
    prime.command = "prime";
    prime.presets = {valuesFile};
    prime.sets.clear();
    prime.out.clear();
    prime.matteOut.clear();
    // The number is the count of records so far, so the first is record-0.dat. An entry is added
    // only after a successful prime, so a failed colour is tried again at the next call, under the
    // same file name.
    prime.sequenceData = m_folder + "/record-" + std::to_string(m_records.size()) + ".dat";
    if (!RunQuiet(prime, error)) return false;
    m_records[key] = prime.sequenceData;
    *path = prime.sequenceData;
    return true;
}

bool ServeSession::Render(const std::map<std::string, std::string>& resolved, int frame,
                          std::string* png, std::string* error) {
    if (!HasFrame(frame)) {
        *error = "frame " + std::to_string(frame) + " is not one of the frames shown";
        return false;
    }
    // Each call overwrites this one file. It has to be written before RecordFor() runs, because
    // priming reads its values from it.
    const std::string valuesFile = m_folder + "/values.json";
    if (!WriteText(valuesFile, ValuesJson(resolved), error)) return false;

    Rgb chroma;
    auto c = resolved.find("Chroma Color");
    JsonValue colour;
    std::string ignored;
    // If the colour is absent, does not parse or lacks exactly three items, chroma keeps the value
    // it was constructed with.
    if (c != resolved.end() && ParseJson(c->second, &colour, &ignored) && colour.items.size() == 3) {
        chroma.red = uint8_t(colour.items[0].number);
        chroma.green = uint8_t(colour.items[1].number);
        chroma.blue = uint8_t(colour.items[2].number);
    }
    // Starts from the session's options and turns off what would keep this frame from being
    // written, such as skipping existing files or a dry run, as well as the separate matte output.
    Options render = m_options;
    render.command = "render";
    render.presets = {valuesFile};
    render.sets.clear();
    render.matteOut.clear();
    render.skipExisting = false;
    render.force = true;
    render.dryRun = false;
    render.verbose = false;
    if (!RecordFor(valuesFile, chroma, &render.sequenceData, error)) return false;
    // The serial number gives each render its own file: the third writes to "view-3.#.png" for a
    // numbered shot, where the # takes the frame number, and to "view-3.png" otherwise.
    const std::string name = "view-" + std::to_string(++m_serial);
    render.out = m_folder + "/" + name + (m_numbered ? ".#.png" : ".png");
    if (m_numbered) render.frames = std::to_string(frame);
    if (!RunQuiet(render, error)) return false;

    FilePattern pattern;
    if (!FilePattern::Parse(render.out, &pattern, error)) return false;
    const std::string written = pattern.Path(frame);
    const bool read = ReadBytes(written, png);
    // Removed before the result of the read is looked at, so the folder does not fill up with
    // frames even when reading fails.
    std::remove(written.c_str());
    if (!read) {
        *error = "the render wrote no frame";
        return false;
    }
    return true;
}

}  // namespace quor
