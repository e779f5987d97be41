// A small OpenFX host of our own, for the tests of Quor.ofx: it loads a
// plug-in binary through its exports, plays a host's part in the actions in
// a host's order, and hands the plug-in images at byte, short or float
// depth, with rows bottom-up or top-down (negative row bytes) and bounds
// that start where a test says. Standard library only, so that it
// cross-builds for Windows.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/ofx_api.h"
#include "subhost/substitute_host.h"

namespace ofxhost {

using subhost::Frame;   // 8-bit alpha, red, green, blue, rows top-down

enum class Depth { kByte, kShort, kFloat };
enum class Layout {
    kBottomUp,   // bounds from (0, 0), rows bottom-up in memory
    kTopDown,    // rows top-down in memory: negative row bytes
    kOffset,     // bounds from (13, -7), rows padded, bottom-up
};
const char* DepthName(Depth depth);
const char* LayoutName(Layout layout);

struct Property;
// A property set: every object the plug-in sees is one (or holds one first).
struct PropertySet {
    std::map<std::string, Property> values;
    virtual ~PropertySet() = default;
};
struct Property {
    char kind = 0;   // 's', 'i', 'd', 'p'
    std::vector<std::string> s;
    std::vector<int> i;
    std::vector<double> d;
    std::vector<void*> p;
};

struct Param;
struct ParamSet : PropertySet {
    std::vector<std::unique_ptr<Param>> params;   // in definition order
    struct Effect* effect = nullptr;
    Param* Find(const std::string& name) const;
};
struct Param : PropertySet {
    std::string name, type;
    ParamSet* owner = nullptr;
    int i = 0;
    double d[3] = {0, 0, 0};
    std::string s;
};

struct Image;
struct Clip : PropertySet {
    std::string name;
    struct Effect* effect = nullptr;
    std::vector<Frame> frames;   // frame n at time n
    std::vector<std::unique_ptr<Image>> images;   // fetched, not yet released
    Frame output;   // what the plug-in wrote, read back (output clip)
};

struct Effect : PropertySet {
    OfxPlugin* plugin = nullptr;
    bool descriptor = true;
    std::string context;
    ParamSet params;
    std::vector<std::unique_ptr<Clip>> clips;
    Clip* FindClip(const std::string& name) const;
    // Images as this instance's renders get them.
    Depth depth = Depth::kByte;
    Layout layout = Layout::kBottomUp;
    double scale = 1;
    bool premultipliedInputs = false;
    std::vector<std::string> messages;   // posted through the message suite
    std::mutex messageMutex;
};

class Plugin {
public:
    Plugin();
    ~Plugin();   // unloads
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the binary, finds its two exports, sets the host, then load,
    // describe and describe in context for the general and filter contexts
    // (the ones it supports).
    bool Load(const std::string& path, std::string* error);
    OfxPlugin* Ofx() const { return m_plugin; }
    Effect& Descriptor() { return *m_descriptor; }
    // nullptr when the plug-in does not support the context.
    Effect* ContextDescriptor(const std::string& context);
    // The plug-in, its contexts, clips and parameters as JSON.
    std::string Json();
    OfxStatus Call(const char* action, const void* handle, PropertySet* in, PropertySet* out);

private:
    void* m_library = nullptr;
    OfxPlugin* m_plugin = nullptr;
    std::unique_ptr<Effect> m_descriptor;
    std::map<std::string, std::unique_ptr<Effect>> m_contexts;
};

class Instance {
public:
    Instance(Plugin& plugin, const std::string& context);
    ~Instance();   // destroy instance
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Parameters are set before Create as a loaded project sets them.
    bool SetParam(const std::string& name, const std::string& value, std::string* error);
    std::string ParamText(const std::string& name) const;
    // Frames of an input clip (frame n at time n); none: not connected.
    void SetClip(const std::string& name, const std::vector<Frame>& frames);
    bool Create(std::string* error);

    // Clip preferences, region of definition, regions of interest, frames
    // needed, identity, begin sequence, render, end sequence: one frame.
    bool Render(double time, Frame* out, std::string* error);
    // A push button pressed (or a parameter edited) by the user at `time`.
    bool UserEdited(const std::string& param, double time, std::string* error);
    void SetImages(Depth depth, Layout layout, double scale);
    std::vector<std::string> Messages();
    Effect& Handle() { return m_effect; }

private:
    OfxStatus Call(const char* action, PropertySet* in, PropertySet* out);
    Plugin& m_plugin;
    Effect m_effect;
    bool m_created = false;
};

// The frame as an OpenFX image of `depth` and `layout` and back, as the
// host hands it to a plug-in and reads what it wrote.
struct Image : PropertySet {
    std::vector<uint8_t> buffer;
    Clip* clip = nullptr;
};
std::unique_ptr<Image> MakeImage(const Frame* frame, int width, int height, Depth depth,
                                 Layout layout, bool premultiplied);
Frame ReadBack(const Image& image);

}  // namespace ofxhost
