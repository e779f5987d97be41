// What quor serve renders with: the inputs and options it was started with,
// the registered parameters, the values a render starts from, and a private
// folder for the renders' files. Every frame is keyed by quor render itself
// (RunRender) with the page's values as its --params file, so that the page
// shows exactly the bytes that `quor render --params exported.json` writes.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/values/chroma_pick.h"
#include "cli/values/json.h"
#include "cli/options.h"
#include "cli/values/param_values.h"
#include "subhost/substitute_host.h"

namespace quor {

class ServeSession {
public:
    ServeSession() = default;
    ~ServeSession();   // removes the private folder
    ServeSession(const ServeSession&) = delete;
    ServeSession& operator=(const ServeSession&) = delete;

    // Loads the plug-in, lists the frames, reads a --sequence-data record and
    // works out the starting values as quor render does. Errors as quor
    // render gives them; *usage tells a mistake on the command line.
    bool Start(const Options& options, std::string* error, bool* usage);

    // The session as JSON: parameters (as quor params --json), the starting
    // values, the defaults, the frames and the inputs' names.
    std::string SessionJson() const;

    // `values` (name -> value, as in a preset file) applied over the
    // starting values; false with quor render's message when one is refused.
    bool Resolve(const JsonValue& values, std::map<std::string, std::string>* resolved,
                 std::string* error);

    // Renders `frame` with resolved values into PNG bytes. False with the
    // message quor render gives.
    bool Render(const std::map<std::string, std::string>& resolved, int frame, std::string* png,
                std::string* error);

    // A preset file of the values: every one, or only those that differ from
    // the defaults (always with "Chroma Color", which the render keys with).
    std::string ExportJson(const std::map<std::string, std::string>& resolved, bool all) const;

    // A preset file's values applied over the defaults, every value as JSON;
    // *named lists the names the file gave.
    bool Import(const std::string& text, std::map<std::string, std::string>* resolved,
                std::vector<std::string>* named, std::string* error);

    bool HasFrame(int frame) const;

private:
    std::string ValuesJson(const std::map<std::string, std::string>& resolved) const;
    bool RecordFor(const std::string& valuesFile, const Rgb& chroma, std::string* path,
                   std::string* error);

    Options m_options;
    std::vector<ParamInfo> m_params;
    std::map<std::string, std::string> m_start, m_defaults;   // name -> value as JSON
    std::string m_chosen;                                     // how the start was chosen
    std::vector<int> m_frames;
    bool m_numbered = false;
    std::string m_folder;                                     // private, removed at the end
    std::string m_storedRecord;                               // --sequence-data, if it exists
    Rgb m_storedChroma;
    std::map<std::string, std::string> m_records;             // "r,g,b" -> record file
    int m_serial = 0;

    std::mutex m_hostMutex;                                   // for Resolve and Import
    subhost::SubstituteHost m_host;
};

}  // namespace quor
