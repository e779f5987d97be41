/*
 * Loads an OpenFX image effect plug-in, has it describe itself, and drives it through creation and
 * single-frame renders while checking its answers. Plugin::Load must succeed first. An Instance
 * then copies the clips and parameters of one described context, takes its inputs through
 * SetParam, SetClip and SetImages, and needs Create before Render. During those calls the plug-in
 * calls back through the suite tables that FetchSuite returns. The handles it passes are plain
 * pointers to the host's own objects, so both sides work on the same Effect, clips, parameters and
 * property sets.
 */
#include "tools/ofxhost/ofx_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ofxhost {
namespace {

// OFX handles are opaque pointers, so the casts below must mirror each other exactly. Handle takes
// a PropertySet*, which makes the compiler convert a Param, Clip, Image or Effect to its base
// before the reinterpret_cast; casting the derived pointer directly would skip that adjustment. An
// effect, parameter or clip handle is instead the derived pointer itself and must be cast back to
// that same type.
PropertySet* Set(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }
OfxPropertySetHandle Handle(PropertySet* s) { return reinterpret_cast<OfxPropertySetHandle>(s); }
Effect* EffectOf(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }
ParamSet* ParamSetOf(OfxParamSetHandle h) { return reinterpret_cast<ParamSet*>(h); }
Param* ParamOf(OfxParamHandle h) { return reinterpret_cast<Param*>(h); }
Clip* ClipOf(OfxImageClipHandle h) { return reinterpret_cast<Clip*>(h); }

// The Put functions replace the whole value list of one kind and record that kind, creating the
// property if it is absent. Lists of other kinds in the same Property are left as they were, so a
// reader has to look at the kind or ask for the right list.
void PutS(PropertySet& set, const std::string& name, std::vector<std::string> values) {
    Property& p = set.values[name];
    p.kind = 's';
    p.s = std::move(values);
}
void PutI(PropertySet& set, const std::string& name, std::vector<int> values) {
    Property& p = set.values[name];
    p.kind = 'i';
    p.i = std::move(values);
}
void PutD(PropertySet& set, const std::string& name, std::vector<double> values) {
    Property& p = set.values[name];
    p.kind = 'd';
    p.d = std::move(values);
}
void PutP(PropertySet& set, const std::string& name, void* value) {
    Property& p = set.values[name];
    p.kind = 'p';
    p.p = {value};
}
// A missing property, or an index past its end, reads as an empty string. D below does the same
// with an empty vector, so Render can compare a result the plug-in never set and simply see a
// mismatch.
std::string S(const PropertySet& set, const std::string& name, size_t index = 0) {
    auto found = set.values.find(name);
    return found != set.values.end() && index < found->second.s.size() ? found->second.s[index]
                                                                         : "";
}
std::vector<double> D(const PropertySet& set, const std::string& name) {
    auto found = set.values.find(name);
    return found != set.values.end() ? found->second.d : std::vector<double>();
}

// --- the property suite -------------------------------------------------------

template <typename T>
std::vector<T>& Slot(Property& p);
template <>
std::vector<std::string>& Slot(Property& p) { return p.s; }
template <>
std::vector<int>& Slot(Property& p) { return p.i; }
template <>
std::vector<double>& Slot(Property& p) { return p.d; }
template <>
std::vector<void*>& Slot(Property& p) { return p.p; }

// Writes one element and switches the property to the kind just written. The plug-in may name a
// property the host never created; the map lookup then adds it.
template <typename T>
OfxStatus SetOne(OfxPropertySetHandle h, const char* name, int index, T value, char kind) {
    if (!h || !name || index < 0) return !h ? kOfxStatErrBadHandle : kOfxStatErrBadIndex;
    Property& p = Set(h)->values[name];
    p.kind = kind;
    std::vector<T>& v = Slot<T>(p);
    // Writing past the end grows the list, and the gap is filled with zeros, nulls or empty
    // strings. Setting index 2 of an empty int property gives {0, 0, value}.
    if (size_t(index) >= v.size()) v.resize(size_t(index) + 1);
    v[size_t(index)] = value;
    return kOfxStatOK;
}
template <typename T, typename From>
OfxStatus SetMany(OfxPropertySetHandle h, const char* name, int count, const From* values,
                  char kind) {
    if (!h || !name || count < 0) return kOfxStatErrBadHandle;
    Property& p = Set(h)->values[name];
    p.kind = kind;
    std::vector<T>& v = Slot<T>(p);
    // The old list is replaced, not merged: setting two values over four leaves two. A count of
    // zero leaves a property that exists with dimension 0, which readers can tell apart from an
    // unknown one.
    v.assign(values, values + count);
    return kOfxStatOK;
}
// Reads from the list for T without looking at the kind. A property set only as int and read as
// double therefore finds an empty double list and reports a bad index, while a name that was never
// set reports unknown.
template <typename T>
OfxStatus GetOne(OfxPropertySetHandle h, const char* name, int index, T* value) {
    if (!h || !name || !value) return kOfxStatErrBadHandle;
    auto found = Set(h)->values.find(name);
    if (found == Set(h)->values.end()) return kOfxStatErrUnknown;
    std::vector<T>& v = Slot<T>(found->second);
    if (index < 0 || size_t(index) >= v.size()) return kOfxStatErrBadIndex;
    *value = v[size_t(index)];
    return kOfxStatOK;
}

OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return SetOne<void*>(h, n, i, v, 'p');
}
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return SetOne<std::string>(h, n, i, v ? v : "", 's');
}
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return SetOne<double>(h, n, i, v, 'd');
}
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return SetOne<int>(h, n, i, v, 'i');
}
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return SetMany<void*>(h, n, c, v, 'p');
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    return SetMany<std::string>(h, n, c, v, 's');
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return SetMany<double>(h, n, c, v, 'd');
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return SetMany<int>(h, n, c, v, 'i');
}
OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return GetOne<void*>(h, n, i, v);
}
// Hands out a pointer into the stored string rather than a copy, so it stays good only until that
// property is changed or removed. Index 0 of an empty string is its terminating null, so the
// plug-in gets a proper empty C string.
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    if (!h || !n || !v) return kOfxStatErrBadHandle;
    auto found = Set(h)->values.find(n);
    if (found == Set(h)->values.end()) return kOfxStatErrUnknown;
    if (i < 0 || size_t(i) >= found->second.s.size()) return kOfxStatErrBadIndex;
    *v = &found->second.s[size_t(i)][0];
    return kOfxStatOK;
}
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return GetOne<double>(h, n, i, v);
}
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return GetOne<int>(h, n, i, v);
}
// The N getters go element by element and stop at the first failure, leaving the earlier elements
// already written. They rely on kOfxStatOK being zero, which is what makes a non-zero status end
// the loop.
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = PropGetPointer(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = PropGetString(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = PropGetDouble(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = PropGetInt(h, n, i, v + i)) return s;
    return kOfxStatOK;
}
OfxStatus PropReset(OfxPropertySetHandle h, const char* n) {
    if (!h || !n) return kOfxStatErrBadHandle;
    return Set(h)->values.erase(n) ? kOfxStatOK : kOfxStatErrUnknown;
}
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
    if (!h || !n || !count) return kOfxStatErrBadHandle;
    auto found = Set(h)->values.find(n);
    if (found == Set(h)->values.end()) return kOfxStatErrUnknown;
    // The count comes from the list that matches the last kind written, since a property may still
    // hold older lists of other kinds.
    const Property& p = found->second;
    *count = int(p.kind == 's' ? p.s.size() : p.kind == 'i' ? p.i.size()
                 : p.kind == 'd'   ? p.d.size()
                                   : p.p.size());
    return kOfxStatOK;
}

// The suite struct is filled by position, so the order here must follow the field order in the OFX
// header. Entries with the same signature could be swapped without a compile error, and the
// plug-in would then call the wrong function.
const OfxPropertySuiteV1 kPropertySuite = {
    PropSetPointer,  PropSetString,  PropSetDouble,  PropSetInt,      PropSetPointerN,
    PropSetStringN,  PropSetDoubleN, PropSetIntN,    PropGetPointer,  PropGetString,
    PropGetDouble,   PropGetInt,     PropGetPointerN, PropGetStringN, PropGetDoubleN,
    PropGetIntN,     PropReset,      PropGetDimension};

// --- the parameter suite ------------------------------------------------------

int Dimensions(const std::string& type) {
    // Number of doubles a parameter carries, and so the number of variadic arguments that
    // GetValues and ParamSetValue read for it. RGB takes three, Double2D takes two, and types not
    // named here count as one.
    if (type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeDouble2D) return 2;
    return 1;
}
// Booleans and choices share the single int value of a Param; a choice holds the index of its
// option.
bool IsIntType(const std::string& type) {
    return type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean ||
           type == kOfxParamTypeChoice;
}
bool IsDoubleType(const std::string& type) {
    return type == kOfxParamTypeDouble || type == kOfxParamTypeRGB ||
           type == kOfxParamTypeDouble2D;
}

// Adds a parameter to a set during description. A repeated name is refused, which keeps
// ParamSet::Find unambiguous. The properties filled in here are starting values that the plug-in
// can overwrite through the returned property set.
OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name,
                      OfxPropertySetHandle* props) {
    ParamSet* s = ParamSetOf(set);
    if (!s || !type || !name) return kOfxStatErrBadHandle;
    if (s->Find(name)) return kOfxStatErrExists;
    auto p = std::make_unique<Param>();
    p->name = name;
    p->type = type;
    p->owner = s;
    PutS(*p, kOfxPropType, {kOfxTypeParameter});
    PutS(*p, kOfxPropName, {name});
    PutS(*p, kOfxPropLabel, {name});
    PutS(*p, kOfxParamPropType, {type});
    PutS(*p, kOfxParamPropScriptName, {name});
    PutS(*p, kOfxParamPropParent, {""});
    PutI(*p, kOfxParamPropSecret, {0});
    if (props) *props = Handle(p.get());
    // The handle given out above stays valid across this move and later growth of the vector,
    // because the vector holds unique_ptrs and the Param itself does not move on the heap.
    s->params.push_back(std::move(p));
    return kOfxStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
    ParamSet* s = ParamSetOf(set);
    if (!s || !name || !param) return kOfxStatErrBadHandle;
    Param* p = s->Find(name);
    if (!p) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = Handle(p);
    return kOfxStatOK;
}
OfxStatus ParamSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
    if (!set || !props) return kOfxStatErrBadHandle;
    *props = Handle(ParamSetOf(set));
    return kOfxStatOK;
}
OfxStatus ParamGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
    if (!param || !props) return kOfxStatErrBadHandle;
    *props = Handle(ParamOf(param));
    return kOfxStatOK;
}
// Reads as many pointers from the argument list as the type calls for: one int*, one to three
// double*, or one char**. An RGB parameter must be asked for with three double pointers. The
// string result points into the Param and lasts until its text is next changed.
OfxStatus GetValues(Param* p, va_list args) {
    if (IsIntType(p->type)) {
        *va_arg(args, int*) = p->i;
    } else if (IsDoubleType(p->type)) {
        for (int k = 0; k < Dimensions(p->type); ++k) *va_arg(args, double*) = p->d[k];
    } else if (p->type == kOfxParamTypeString) {
        *va_arg(args, char**) = &p->s[0];
    } else {
        return kOfxStatErrUnsupported;
    }
    return kOfxStatOK;
}
OfxStatus ParamGetValue(OfxParamHandle param, ...) {
    // Values belong to instances; a descriptor's parameter has just its properties, so asking it
    // for a value is a bad handle.
    if (!param || ParamOf(param)->owner->effect->descriptor) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, param);
    const OfxStatus s = GetValues(ParamOf(param), args);
    va_end(args);
    return s;
}
// The time is not used, because a parameter here holds one value for the whole clip. It is named
// so that va_start can begin after it.
OfxStatus ParamGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    if (!param || ParamOf(param)->owner->effect->descriptor) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus s = GetValues(ParamOf(param), args);
    va_end(args);
    return s;
}
OfxStatus Unsupported3(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus Unsupported4(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }

// Declared ahead of its definition because ParamSetValue has to send the change notice.
void Changed(Effect* effect, const std::string& type, const std::string& name,
             const char* reason, double time);

// The plug-in passes values here, where the getter takes pointers. The new value is stored before
// the notice goes out, so a plug-in that reads the parameter from its changed action sees the new
// value.
OfxStatus ParamSetValue(OfxParamHandle param, ...) {
    Param* p = ParamOf(param);
    if (!p || p->owner->effect->descriptor) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, param);
    if (IsIntType(p->type)) {
        p->i = va_arg(args, int);
    } else if (IsDoubleType(p->type)) {
        for (int k = 0; k < Dimensions(p->type); ++k) p->d[k] = va_arg(args, double);
    } else if (p->type == kOfxParamTypeString) {
        const char* text = va_arg(args, const char*);
        p->s = text ? text : "";
    }
    va_end(args);
    // This calls back into the plug-in before returning. A plug-in that sets a parameter inside
    // its own changed action therefore nests another round of notices, and the plugin-edited
    // reason is what lets it tell these from a user's edit.
    Changed(p->owner->effect, kOfxTypeParameter, p->name, kOfxChangePluginEdited, 0);
    return kOfxStatOK;
}
OfxStatus ParamSetValueAtTime(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
// The host keeps no animation, and the key functions agree on that: zero keys, any key index out
// of range, and no key found by a search.
OfxStatus ParamGetNumKeys(OfxParamHandle, unsigned int* n) {
    if (n) *n = 0;
    return kOfxStatOK;
}
OfxStatus ParamGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrBadIndex; }
OfxStatus ParamGetKeyIndex(OfxParamHandle, OfxTime, int, int* index) {
    if (index) *index = -1;
    return kOfxStatFailed;
}
OfxStatus ParamDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrBadIndex; }
OfxStatus ParamDeleteAllKeys(OfxParamHandle) { return kOfxStatOK; }
OfxStatus ParamCopy(OfxParamHandle, OfxParamHandle, OfxTime, OfxRangeD*) {
    return kOfxStatErrUnsupported;
}
OfxStatus ParamEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus ParamEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

const OfxParameterSuiteV1 kParameterSuite = {
    ParamDefine,     ParamGetHandle,   ParamSetGetPropertySet, ParamGetPropertySet,
    ParamGetValue,   ParamGetValueAtTime, Unsupported3,        Unsupported4,
    ParamSetValue,   ParamSetValueAtTime, ParamGetNumKeys,     ParamGetKeyTime,
    ParamGetKeyIndex, ParamDeleteKey,  ParamDeleteAllKeys,     ParamCopy,
    ParamEditBegin,  ParamEditEnd};

// --- the image effect suite ---------------------------------------------------

OfxStatus GetPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* props) {
    if (!effect || !props) return kOfxStatErrBadHandle;
    *props = Handle(EffectOf(effect));
    return kOfxStatOK;
}
OfxStatus GetParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* set) {
    if (!effect || !set) return kOfxStatErrBadHandle;
    *set = reinterpret_cast<OfxParamSetHandle>(&EffectOf(effect)->params);
    return kOfxStatOK;
}
// Clips are defined on descriptors and looked up on instances; ClipGetHandle makes the opposite
// check. As in ParamDefine, the returned handle survives the move into the vector.
OfxStatus ClipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props) {
    Effect* e = EffectOf(effect);
    if (!e || !name || !e->descriptor) return kOfxStatErrBadHandle;
    auto clip = std::make_unique<Clip>();
    clip->name = name;
    clip->effect = e;
    PutS(*clip, kOfxPropType, {kOfxTypeClip});
    PutS(*clip, kOfxPropName, {name});
    PutS(*clip, kOfxPropLabel, {name});
    PutI(*clip, kOfxImageClipPropOptional, {0});
    if (props) *props = Handle(clip.get());
    e->clips.push_back(std::move(clip));
    return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    Effect* e = EffectOf(effect);
    if (!e || !name || !clip || e->descriptor) return kOfxStatErrBadHandle;
    Clip* c = e->FindClip(name);
    if (!c) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(c);
    if (props) *props = Handle(c);
    return kOfxStatOK;
}
OfxStatus ClipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
    if (!clip || !props) return kOfxStatErrBadHandle;
    *props = Handle(ClipOf(clip));
    return kOfxStatOK;
}
// The first Source frame sets the size of the Output image, its region of definition and the
// render window. The result is null when there is no Source clip or it has no frames, and callers
// have to handle that.
const Frame* SizeFrame(const Effect& e) {
    const Clip* source = e.FindClip("Source");
    return source && !source->frames.empty() ? &source->frames[0] : nullptr;
}
// Makes a new image on each call, even for a time already fetched. Output gives a zeroed buffer of
// the Source's size for the plug-in to fill; other clips give a converted copy of a frame. The
// requested region is ignored and the whole frame is returned.
OfxStatus ClipGetImage(OfxImageClipHandle clip, OfxTime time, OfxRectD*,
                       OfxPropertySetHandle* image) {
    Clip* c = ClipOf(clip);
    if (!c || !image) return kOfxStatErrBadHandle;
    const Effect& e = *c->effect;
    std::unique_ptr<Image> made;
    if (c->name == "Output") {
        const Frame* size = SizeFrame(e);
        if (!size) return kOfxStatFailed;
        made = MakeImage(nullptr, size->width, size->height, e.depth, e.layout, false);
    } else {
        // Times are rounded to the nearest frame: 1.4 gives frame 1, 1.5 gives frame 2, and -0.4
        // gives frame 0. The range check is done on the double, since converting a negative or
        // huge value to size_t first would not give a usable index.
        const double index = std::floor(time + 0.5);
        if (c->frames.empty() || index < 0 || index >= double(c->frames.size()))
            return kOfxStatFailed;
        const Frame& f = c->frames[size_t(index)];
        made = MakeImage(&f, f.width, f.height, e.depth, e.layout, e.premultipliedInputs);
    }
    made->clip = c;
    *image = Handle(made.get());
    // The clip owns the image until the plug-in releases it. Render looks through these lists
    // afterwards to find images that were never given back.
    c->images.push_back(std::move(made));
    return kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle image) {
    // The handle is just a property set, so the dynamic_cast rejects a set that is not an image. A
    // null handle casts to null and is refused in the same way.
    Image* img = dynamic_cast<Image*>(Set(image));
    if (!img || !img->clip) return kOfxStatErrBadHandle;
    Clip* c = img->clip;
    // The pixels have to be read before the erase below, which frees the buffer. This is the one
    // place where rendered output reaches the clip, so an Output image that is never released
    // yields no result.
    if (c->name == "Output") c->output = ReadBack(*img);
    auto found = std::find_if(c->images.begin(), c->images.end(),
                              [&](const std::unique_ptr<Image>& i) { return i.get() == img; });
    if (found == c->images.end()) return kOfxStatErrBadHandle;
    c->images.erase(found);
    return kOfxStatOK;
}
OfxRectI PixelBounds(int width, int height, Layout layout) {
    // The offset layout moves the origin away from zero to exercise plug-ins that assume bounds
    // start at (0, 0). A 100 by 50 frame gets {13, -7, 113, 43} there and {0, 0, 100, 50} in the
    // other layouts.
    const int x0 = layout == Layout::kOffset ? 13 : 0, y0 = layout == Layout::kOffset ? -7 : 0;
    return {x0, y0, x0 + width, y0 + height};
}
// Converts pixel bounds to canonical coordinates by dividing by the render scale. A 100 by 50
// frame at scale 0.5 has pixel bounds {0, 0, 100, 50} and a region of {0, 0, 200, 100}. The first
// frame stands for the whole clip, so the time is not used.
OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
    Clip* c = ClipOf(clip);
    if (!c || !bounds) return kOfxStatErrBadHandle;
    const Effect& e = *c->effect;
    const Frame* f = c->name == "Output" ? SizeFrame(e)
                     : c->frames.empty() ? nullptr
                                         : &c->frames[0];
    if (!f) return kOfxStatFailed;
    const OfxRectI b = PixelBounds(f->width, f->height, e.layout);
    *bounds = {b.x1 / e.scale, b.y1 / e.scale, b.x2 / e.scale, b.y2 / e.scale};
    return kOfxStatOK;
}
// Zero tells the plug-in to carry on; this host does not interrupt a render.
int Abort(OfxImageEffectHandle) { return 0; }
// malloc(0) may return null, which would look like a failed allocation, so at least one byte is
// asked for. The handle is the block's own address, which is why locking just returns it and
// unlocking has nothing to do.
OfxStatus ImageMemoryAlloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* memory) {
    if (!memory) return kOfxStatErrBadHandle;
    *memory = reinterpret_cast<OfxImageMemoryHandle>(std::malloc(bytes ? bytes : 1));
    return *memory ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus ImageMemoryFree(OfxImageMemoryHandle memory) {
    std::free(memory);
    return kOfxStatOK;
}
OfxStatus ImageMemoryLock(OfxImageMemoryHandle memory, void** pointer) {
    if (!memory || !pointer) return kOfxStatErrBadHandle;
    *pointer = memory;
    return kOfxStatOK;
}
OfxStatus ImageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatOK; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    GetPropertySet,  GetParamSet,     ClipDefine,       ClipGetHandle,
    ClipGetPropertySet, ClipGetImage, ClipReleaseImage, ClipGetRegionOfDefinition,
    Abort,           ImageMemoryAlloc, ImageMemoryFree, ImageMemoryLock,
    ImageMemoryUnlock};

// --- memory, threads, messages ------------------------------------------------

OfxStatus MemoryAlloc(void*, size_t bytes, void** data) {
    if (!data) return kOfxStatErrBadHandle;
    *data = std::malloc(bytes ? bytes : 1);
    return *data ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus MemoryFree(void* data) {
    std::free(data);
    return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {MemoryAlloc, MemoryFree};

// Both are per thread: a thread that MultiThread did not start keeps index 0 and the unspawned
// flag, while the workers set their own copies before calling the plug-in.
thread_local unsigned t_threadIndex = 0;
thread_local bool t_spawned = false;
// Runs func n times, each on a thread of its own, and waits for them all. A call from one of those
// workers is refused with kOfxStatErrExists, so threading does not nest. With n of zero nothing
// runs and the call succeeds.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    if (!func) return kOfxStatFailed;
    if (t_spawned) return kOfxStatErrExists;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i)
        threads.emplace_back([=] {
            t_threadIndex = i;
            t_spawned = true;
            func(i, n, arg);
        });
    // Joining before the return lets the plug-in keep arg on its own stack, since no worker can
    // still be using it once this function is done.
    for (std::thread& t : threads) t.join();
    return kOfxStatOK;
}
// hardware_concurrency may return 0 when the count is unknown, so the answer is held to at least
// 1; a plug-in may divide its work by it.
OfxStatus MultiThreadNumCPUs(unsigned int* n) {
    if (!n) return kOfxStatFailed;
    *n = std::max(1u, std::thread::hardware_concurrency());
    return kOfxStatOK;
}
OfxStatus MultiThreadIndex(unsigned int* i) {
    if (!i) return kOfxStatFailed;
    *i = t_threadIndex;
    return kOfxStatOK;
}
int MultiThreadIsSpawnedThread() { return t_spawned ? 1 : 0; }
// The mutex is recursive, so a thread that already holds it can lock it again as long as it
// unlocks as many times. The requested initial lock count is ignored and the mutex starts
// unlocked. It belongs to the plug-in until MutexDestroy.
OfxStatus MutexCreate(OfxMutexHandle* mutex, int) {
    if (!mutex) return kOfxStatErrBadHandle;
    *mutex = reinterpret_cast<OfxMutexHandle>(new std::recursive_mutex);
    return kOfxStatOK;
}
std::recursive_mutex* MutexOf(OfxMutexHandle m) { return reinterpret_cast<std::recursive_mutex*>(m); }
OfxStatus MutexDestroy(const OfxMutexHandle m) {
    delete MutexOf(m);
    return kOfxStatOK;
}
OfxStatus MutexLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    MutexOf(m)->lock();
    return kOfxStatOK;
}
OfxStatus MutexUnLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    MutexOf(m)->unlock();
    return kOfxStatOK;
}
OfxStatus MutexTryLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    return MutexOf(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}
const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    MultiThread, MultiThreadNumCPUs, MultiThreadIndex, MultiThreadIsSpawnedThread, MutexCreate,
    MutexDestroy, MutexLock,         MutexUnLock,      MutexTryLock};

// Formats the text and stores it on the effect, where Instance::Messages and the error reports
// pick it up. The text is cut to 4095 characters. Without an effect handle, as during loading,
// there is nowhere to keep it, so it goes to stderr.
OfxStatus Message(void* handle, const char* type, const char*, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    const std::string line = std::string(type ? type : "") + ": " + text;
    if (Effect* e = static_cast<Effect*>(handle)) {
        // A plug-in may report from several render threads at once, so the list is guarded by the
        // same mutex that Instance::Messages takes.
        std::lock_guard<std::mutex> lock(e->messageMutex);
        e->messages.push_back(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {Message};

// --- the host -----------------------------------------------------------------

PropertySet& HostProperties() {
    // Built once on first use and kept until the program ends, because the plug-in holds on to
    // this set through g_host and may query it during any later action.
    static PropertySet props = [] {
        PropertySet p;
        PutS(p, kOfxPropType, {kOfxTypeImageEffectHost});
        PutS(p, kOfxPropName, {"org.quor.ofxhost"});
        PutS(p, kOfxPropLabel, {"Quor test host"});
        PutI(p, kOfxPropAPIVersion, {1, 4});
        PutS(p, kOfxImageEffectPropSupportedContexts,
             {kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter});
        PutS(p, kOfxImageEffectPropSupportedPixelDepths,
             {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat});
        PutS(p, kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA});
        PutI(p, kOfxImageEffectPropTemporalClipAccess, {1});
        PutI(p, kOfxImageEffectPropSupportsMultiResolution, {1});
        // Tiles are declared unsupported, which matches Render asking for the whole window and
        // ClipGetImage returning whole frames.
        PutI(p, kOfxImageEffectPropSupportsTiles, {0});
        PutI(p, kOfxImageEffectPropSupportsMultipleClipDepths, {0});
        PutI(p, "OfxImageEffectHostPropIsBackground", {1});
        PutI(p, "OfxParamHostPropMaxPages", {0});
        PutI(p, "OfxParamHostPropMaxParameters", {-1});
        return p;
    }();
    return props;
}

// Version 1 of the listed suites is offered; other versions and names get null, which is how OFX
// tells a plug-in that a suite is unavailable. The tables are constants with static lifetime, so
// the plug-in can keep the pointers.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
    if (!name || version != 1) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite) return &kPropertySuite;
    if (n == kOfxParameterSuite) return &kParameterSuite;
    if (n == kOfxImageEffectSuite) return &kImageEffectSuite;
    if (n == kOfxMemorySuite) return &kMemorySuite;
    if (n == kOfxMultiThreadSuite) return &kMultiThreadSuite;
    if (n == kOfxMessageSuite) return &kMessageSuite;
    return nullptr;
}

// Not const, because Plugin::Load fills in the host property handle before passing the address to
// setHost. The plug-in keeps that address, so the object has to outlive it.
OfxHost g_host = {nullptr, FetchSuite};

// Tells the plug-in that a parameter or clip changed, bracketed by the begin and end actions OFX
// requires around it. Descriptors have no live state to update and are skipped. The argument sets
// live on this stack frame, so they are valid just for the duration of the calls.
void Changed(Effect* effect, const std::string& type, const std::string& name,
             const char* reason, double time) {
    if (!effect || effect->descriptor || !effect->plugin) return;
    PropertySet begin, args;
    PutS(begin, kOfxPropChangeReason, {reason});
    PutS(args, kOfxPropType, {type});
    PutS(args, kOfxPropName, {name});
    PutS(args, kOfxPropChangeReason, {reason});
    PutD(args, kOfxPropTime, {time});
    PutD(args, kOfxImageEffectPropRenderScale, {effect->scale, effect->scale});
    const void* h = effect;
    effect->plugin->mainEntry(kOfxActionBeginInstanceChanged, h, Handle(&begin), nullptr);
    effect->plugin->mainEntry(kOfxActionInstanceChanged, h, Handle(&args), nullptr);
    effect->plugin->mainEntry(kOfxActionEndInstanceChanged, h, Handle(&begin), nullptr);
}

size_t ComponentBytes(Depth d) { return d == Depth::kByte ? 1 : d == Depth::kShort ? 2 : 4; }

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Number(double v) {
    char text[32];
    // Ten significant digits hide binary noise, so 0.1 prints as 0.1 and 24 as 24.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

std::string PropJson(const Property& p) {
    std::string out = "[";
    // The kind selects which list is printed, and a property is written as an array even when it
    // has a single value.
    const size_t n = p.kind == 's' ? p.s.size() : p.kind == 'i' ? p.i.size() : p.d.size();
    for (size_t k = 0; k < n; ++k) {
        if (k) out += ", ";
        out += p.kind == 's' ? Quote(p.s[k]) : p.kind == 'i' ? std::to_string(p.i[k]) : Number(p.d[k]);
    }
    return out + "]";
}

}  // namespace

const char* DepthName(Depth depth) {
    return depth == Depth::kByte ? "byte" : depth == Depth::kShort ? "short" : "float";
}
const char* LayoutName(Layout layout) {
    return layout == Layout::kBottomUp ? "bottom-up" : layout == Layout::kTopDown ? "top-down"
                                                                                   : "offset";
}

Param* ParamSet::Find(const std::string& name) const {
    for (const auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

Clip* Effect::FindClip(const std::string& name) const {
    // The first clip with the name wins. The pointer stays valid while the effect keeps the clip,
    // since clips are held by unique_ptr.
    for (const auto& c : clips)
        if (c->name == name) return c.get();
    return nullptr;
}

// Builds an OFX image in the requested depth and memory layout. Frame pixels are stored alpha
// first with row 0 at the top, while OFX wants RGBA with y going up, so both the channel order and
// the row order change here. ReadBack undoes both. A null frame leaves the buffer zeroed.
std::unique_ptr<Image> MakeImage(const Frame* frame, int width, int height, Depth depth,
                                 Layout layout, bool premultiplied) {
    auto image = std::make_unique<Image>();
    const size_t pixel = 4 * ComponentBytes(depth);
    // The offset layout adds three unused pixels per row, so a plug-in has to step by the row
    // bytes and not by the width. A byte image 4 pixels wide has a stride of 16 bytes, or 28 with
    // the padding.
    const size_t stride = (size_t(width) + (layout == Layout::kOffset ? 3 : 0)) * pixel;
    image->buffer.assign(stride * size_t(height) + 16, 0);
    uint8_t* base = image->buffer.data();
    // OFX expects the data pointer at the bottom row. In the top-down layout that row is last in
    // memory, so the pointer starts there and rows are reached with a negative step. With a stride
    // of 16 and 3 rows, data is base + 32 and the step is -16.
    uint8_t* data = layout == Layout::kTopDown ? base + stride * size_t(height - 1) : base;
    const long long rowBytes = layout == Layout::kTopDown ? -(long long)stride : (long long)stride;
    if (frame) {
        for (int r = 0; r < height; ++r) {
            // Frame row 0 is the top, so it goes to the highest y. With 3 rows and a stride of 16
            // it lands at base + 32 bottom-up, and at base + 32 - 32 = base top-down.
            uint8_t* row = data + (long long)(height - 1 - r) * rowBytes;
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = frame->Pixel(x, r);   // alpha, red, green, blue
                uint8_t c[4] = {p[1], p[2], p[3], p[0]};
                // Alpha itself stays as it is. Adding 127 rounds to nearest: 101 at alpha 128
                // gives (12928 + 127) / 255 = 51, where plain division would give 50.
                if (premultiplied)
                    for (int k = 0; k < 3; ++k) c[k] = uint8_t((c[k] * c[3] + 127) / 255);
                for (int k = 0; k < 4; ++k) {
                    uint8_t* at = row + size_t(x) * pixel + size_t(k) * ComponentBytes(depth);
                    if (depth == Depth::kByte) {
                        *at = c[k];
                    } else if (depth == Depth::kShort) {
                        // Multiplying by 257 maps 0..255 exactly onto 0..65535, since 255 * 257 =
                        // 65535. The values are copied with memcpy because the buffer is a plain
                        // byte array.
                        const uint16_t v = uint16_t(c[k] * 257);
                        std::memcpy(at, &v, 2);
                    } else {
                        const float v = float(c[k] / 255.0);
                        std::memcpy(at, &v, 4);
                    }
                }
            }
        }
    }
    const OfxRectI b = PixelBounds(width, height, layout);
    PutS(*image, kOfxPropType, {kOfxTypeImage});
    // This points into the image's own buffer, so the buffer must not be resized or replaced while
    // the plug-in holds the image.
    PutP(*image, kOfxImagePropData, data);
    PutI(*image, kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    PutI(*image, kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    PutI(*image, kOfxImagePropRowBytes, {int(rowBytes)});
    PutS(*image, kOfxImageEffectPropPixelDepth,
         {depth == Depth::kByte    ? kOfxBitDepthByte
          : depth == Depth::kShort ? kOfxBitDepthShort
                                   : kOfxBitDepthFloat});
    PutS(*image, kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    PutS(*image, kOfxImageEffectPropPreMultiplication,
         {premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied});
    PutD(*image, kOfxImagePropPixelAspectRatio, {1.0});
    PutS(*image, kOfxImagePropField, {kOfxImageFieldNone});
    return image;
}

// Turns an image back into an 8-bit frame, using the bounds, data pointer, row bytes and depth
// from its properties. It therefore handles either sign of row bytes without knowing the layout.
// Premultiplied colours are kept as they stand. A missing property makes at() throw.
Frame ReadBack(const Image& image) {
    const Property& bounds = image.values.at(kOfxImagePropBounds);
    const int width = bounds.i[2] - bounds.i[0], height = bounds.i[3] - bounds.i[1];
    const uint8_t* data = static_cast<const uint8_t*>(image.values.at(kOfxImagePropData).p[0]);
    const long long rowBytes = image.values.at(kOfxImagePropRowBytes).i[0];
    const std::string depthName = image.values.at(kOfxImageEffectPropPixelDepth).s[0];
    const Depth depth = depthName == kOfxBitDepthByte    ? Depth::kByte
                        : depthName == kOfxBitDepthShort ? Depth::kShort
                                                         : Depth::kFloat;
    const size_t pixel = 4 * ComponentBytes(depth);
    Frame frame(width, height);
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = data + (long long)(height - 1 - r) * rowBytes;
        for (int x = 0; x < width; ++x) {
            uint8_t c[4];
            for (int k = 0; k < 4; ++k) {
                const uint8_t* at = row + size_t(x) * pixel + size_t(k) * ComponentBytes(depth);
                if (depth == Depth::kByte) {
                    c[k] = *at;
                } else if (depth == Depth::kShort) {
                    uint16_t v;
                    std::memcpy(&v, at, 2);
                    // Rounds to the nearest byte and inverts the factor 257: 128 gives 0, 129
                    // gives 1, and 65535 gives 65663 / 257 = 255.
                    c[k] = uint8_t((v + 128) / 257);
                } else {
                    float v;
                    std::memcpy(&v, at, 4);
                    // Float output may lie outside 0..1, so it is rounded first and then clamped:
                    // 0.5 becomes floor(128.0) = 128, 1.2 becomes 255 and -0.1 becomes 0.
                    const double scaled = std::floor(double(v) * 255 + 0.5);
                    c[k] = uint8_t(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
                }
            }
            uint8_t* p = frame.Pixel(x, r);
            // Back from RGBA to the frame's order of alpha, red, green, blue.
            p[0] = c[3];
            p[1] = c[0];
            p[2] = c[1];
            p[3] = c[2];
        }
    }
    return frame;
}

// --- Plugin -------------------------------------------------------------------

Plugin::Plugin() : m_descriptor(std::make_unique<Effect>()) {}

Plugin::~Plugin() {
    // The binary stays mapped: a plug-in's threads may outlive its actions.
    if (m_plugin) Call(kOfxActionUnload, nullptr, nullptr, nullptr);
}

// A null set is passed on as a null handle, which OFX actions without arguments or results expect.
// m_plugin has to be set, so this must follow a successful lookup in Load.
OfxStatus Plugin::Call(const char* action, const void* handle, PropertySet* in, PropertySet* out) {
    return m_plugin->mainEntry(action, handle, in ? Handle(in) : nullptr,
                               out ? Handle(out) : nullptr);
}

// Takes the plug-in through the order OFX prescribes: setHost, load, describe, then describe in
// context for each context used here. On failure it returns false with the reason in error, which
// must not be null.
bool Plugin::Load(const std::string& path, std::string* error) {
#ifdef _WIN32
    m_library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    auto symbol = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(m_library), name));
    };
#else
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a render, and
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve those of other libraries.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto symbol = [&](const char* name) { return dlsym(m_library, name); };
#endif
    if (!m_library) {
        *error = path + ": cannot be loaded";
        return false;
    }
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(symbol("OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(symbol("OfxGetPlugin"));
    if (!count || !get) {
        *error = path + ": no OfxGetNumberOfPlugins or OfxGetPlugin";
        return false;
    }
    // The first plug-in in the binary is the one used; others in it are not looked at. The API
    // name is compared because one OFX binary can hold plug-ins of other kinds.
    if (count() < 1 || !(m_plugin = get(0)) ||
        std::strcmp(m_plugin->pluginApi, kOfxImageEffectPluginApi) != 0) {
        // Clearing the pointer keeps the destructor from sending an unload action to a plug-in
        // that is not an image effect.
        m_plugin = nullptr;
        *error = path + ": no image effect plug-in";
        return false;
    }
    // The property handle must be in place before setHost, because a plug-in may fetch suites and
    // read host properties from then on.
    g_host.host = Handle(&HostProperties());
    m_plugin->setHost(&g_host);
    if (Call(kOfxActionLoad, nullptr, nullptr, nullptr) != kOfxStatOK) {
        *error = "the load action failed";
        return false;
    }
    m_descriptor->plugin = m_plugin;
    PutS(*m_descriptor, kOfxPropType, {kOfxTypeImageEffect});
    PutS(*m_descriptor, kOfxPluginPropFilePath, {path});
    if (Call(kOfxActionDescribe, m_descriptor.get(), nullptr, nullptr) != kOfxStatOK) {
        *error = "the describe action failed";
        return false;
    }
    // If the plug-in declared no contexts, operator[] adds an empty property and the loop does
    // nothing. Load then still succeeds, and it is Instance::Create that reports the missing
    // context.
    const Property& contexts = m_descriptor->values[kOfxImageEffectPropSupportedContexts];
    for (const std::string& context : contexts.s) {
        if (context != kOfxImageEffectContextGeneral && context != kOfxImageEffectContextFilter)
            continue;
        // Each context gets its own Effect, starting from a copy of the general description. Clips
        // and parameters defined for the filter context therefore do not mix with those of the
        // general one.
        auto e = std::make_unique<Effect>();
        e->plugin = m_plugin;
        e->values = m_descriptor->values;
        e->context = context;
        e->params.effect = e.get();
        PropertySet in;
        PutS(in, kOfxImageEffectPropContext, {context});
        if (Call(kOfxImageEffectActionDescribeInContext, e.get(), &in, nullptr) != kOfxStatOK) {
            *error = "describe in context " + context + " failed";
            return false;
        }
        m_contexts[context] = std::move(e);
    }
    return true;
}

// The Plugin keeps ownership of the result. Null means the context was not declared by the plug-in
// or is not one of the two that Load describes.
Effect* Plugin::ContextDescriptor(const std::string& context) {
    auto found = m_contexts.find(context);
    return found == m_contexts.end() ? nullptr : found->second.get();
}

std::string Plugin::Json() {
    // Writes the named properties in list order and leaves out those that are absent, so the
    // output shows what was declared without inventing defaults.
    auto props = [](const PropertySet& set, const std::vector<const char*>& names) {
        std::string out;
        for (const char* name : names) {
            auto found = set.values.find(name);
            if (found == set.values.end()) continue;
            out += (out.empty() ? "" : ", ") + Quote(name) + ": " + PropJson(found->second);
        }
        return out;
    };
    std::string out = "{\n  \"plugin\": {\"identifier\": " + Quote(m_plugin->pluginIdentifier) +
                      ", \"version\": [" + std::to_string(m_plugin->pluginVersionMajor) + ", " +
                      std::to_string(m_plugin->pluginVersionMinor) + "], " +
                      props(*m_descriptor,
                            {kOfxPropLabel, kOfxImageEffectPluginPropGrouping,
                             kOfxPropPluginDescription, kOfxImageEffectPropSupportedContexts,
                             kOfxImageEffectPropSupportedPixelDepths,
                             kOfxImageEffectPluginRenderThreadSafety,
                             kOfxImageEffectPropTemporalClipAccess,
                             kOfxImageEffectPropSupportsTiles,
                             kOfxImageEffectPropSupportsMultiResolution}) +
                      "},\n  \"contexts\": {";
    bool firstContext = true;
    // Clips and parameters are written in the order they were defined, because their order in the
    // vectors is the order of the define calls.
    for (const auto& entry : m_contexts) {
        const Effect& e = *entry.second;
        out += std::string(firstContext ? "" : ",") + "\n    " + Quote(entry.first) +
               ": {\n      \"clips\": [";
        firstContext = false;
        for (size_t c = 0; c < e.clips.size(); ++c)
            out += std::string(c ? "," : "") + "\n        {\"name\": " + Quote(e.clips[c]->name) +
                   ", " +
                   props(*e.clips[c], {kOfxPropLabel, kOfxImageClipPropOptional,
                                       kOfxImageEffectPropSupportedComponents,
                                       kOfxImageEffectPropTemporalClipAccess}) +
                   "}";
        out += "\n      ],\n      \"params\": [";
        for (size_t p = 0; p < e.params.params.size(); ++p) {
            const Param& param = *e.params.params[p];
            out += std::string(p ? "," : "") + "\n        {\"name\": " + Quote(param.name) +
                   ", \"type\": " + Quote(param.type) + ", " +
                   props(param, {kOfxPropLabel, kOfxParamPropScriptName, kOfxParamPropParent,
                                 kOfxParamPropSecret, kOfxParamPropDefault, kOfxParamPropMin,
                                 kOfxParamPropMax, kOfxParamPropDisplayMin,
                                 kOfxParamPropDisplayMax, kOfxParamPropDigits,
                                 kOfxParamPropChoiceOption, kOfxParamPropAnimates,
                                 kOfxParamPropPageChild, kOfxParamPropHint}) +
                   "}";
        }
        out += "\n      ]\n    }";
    }
    return out + "\n  }\n}\n";
}

// --- Instance -----------------------------------------------------------------

Instance::Instance(Plugin& plugin, const std::string& context) : m_plugin(plugin) {
    m_effect.plugin = plugin.Ofx();
    m_effect.descriptor = false;
    m_effect.context = context;
    // The parameter set, clips and parameters all point back at m_effect, so the Instance has to
    // stay at one address for as long as the plug-in or these objects use it.
    m_effect.params.effect = &m_effect;
    Effect* d = plugin.ContextDescriptor(context);
    // A constructor has no way to return the failure, so an unknown context leaves the instance
    // without clips or parameters, and Create turns it into an error.
    if (!d) return;
    PutS(m_effect, kOfxPropType, {kOfxTypeImageEffectInstance});
    PutS(m_effect, kOfxImageEffectPropContext, {context});
    PutI(m_effect, kOfxPropIsInteractive, {0});
    PutD(m_effect, kOfxImageEffectPropFrameRate, {24});
    PutP(m_effect, kOfxPropInstanceData, nullptr);
    for (const auto& clip : d->clips) {
        auto c = std::make_unique<Clip>();
        c->values = clip->values;
        c->name = clip->name;
        c->effect = &m_effect;
        // Output counts as connected from the start. Inputs become connected when SetClip gives
        // them frames.
        PutI(*c, kOfxImageClipPropConnected, {c->name == "Output" ? 1 : 0});
        m_effect.clips.push_back(std::move(c));
    }
    for (const auto& param : d->params.params) {
        auto p = std::make_unique<Param>();
        p->values = param->values;
        p->name = param->name;
        p->type = param->type;
        p->owner = &m_effect.params;
        PutS(*p, kOfxPropType, {kOfxTypeParameterInstance});
        // The starting value comes from the default property, using whichever lists are filled. Up
        // to three doubles are taken, enough for RGB; without a default the Param keeps its
        // initial value.
        auto def = p->values.find(kOfxParamPropDefault);
        if (def != p->values.end()) {
            if (!def->second.i.empty()) p->i = def->second.i[0];
            for (size_t k = 0; k < 3 && k < def->second.d.size(); ++k) p->d[k] = def->second.d[k];
            if (!def->second.s.empty()) p->s = def->second.s[0];
        }
        m_effect.params.params.push_back(std::move(p));
    }
}

Instance::~Instance() {
    // The destroy action is sent just when the create action succeeded, so the plug-in never has
    // to tear down an instance it did not set up.
    if (m_created) Call(kOfxActionDestroyInstance, nullptr, nullptr);
}

OfxStatus Instance::Call(const char* action, PropertySet* in, PropertySet* out) {
    return m_plugin.Call(action, &m_effect, in, out);
}

// Parses a value from text and stores it. Strings are taken whole; other types need a
// comma-separated list with the right number of entries, so an RGB value is "1,0.5,0". The Param
// is left unchanged if the text is refused.
bool Instance::SetParam(const std::string& name, const std::string& value, std::string* error) {
    Param* p = m_effect.params.Find(name);
    if (!p) {
        *error = "no parameter " + name;
        return false;
    }
    if (p->type == kOfxParamTypeString) {
        p->s = value;
    } else {
        std::vector<double> numbers;
        const char* at = value.c_str();
        // strtod moves end past one number, and a comma after it is skipped. If end did not move
        // there was no number, which also stops the loop from running forever. An empty text gives
        // no numbers and fails the count check below.
        while (*at) {
            char* end = nullptr;
            numbers.push_back(std::strtod(at, &end));
            if (end == at) {
                *error = name + ": " + value + " is not a number list";
                return false;
            }
            at = *end == ',' ? end + 1 : end;
        }
        const size_t want = IsIntType(p->type) ? 1 : size_t(Dimensions(p->type));
        if (numbers.size() != want) {
            *error = name + ": needs " + std::to_string(want) + " numbers";
            return false;
        }
        // Integer types drop the fraction, so 2.7 is stored as 2.
        if (IsIntType(p->type)) p->i = int(numbers[0]);
        else for (size_t k = 0; k < want; ++k) p->d[k] = numbers[k];
    }
    // Before Create the plug-in has no instance to notify, and it finds these values when it is
    // created. Afterwards each change is reported as a user edit.
    if (m_created) Changed(&m_effect, kOfxTypeParameter, name, kOfxChangeUserEdited, 0);
    return true;
}

// Gives the value in the form SetParam accepts, such as "1,0.5,0" for RGB. An unknown name gives
// an empty text, the same as an empty string parameter.
std::string Instance::ParamText(const std::string& name) const {
    const Param* p = m_effect.params.Find(name);
    if (!p) return "";
    if (p->type == kOfxParamTypeString) return p->s;
    if (IsIntType(p->type)) return std::to_string(p->i);
    std::string out;
    for (int k = 0; k < Dimensions(p->type); ++k) out += (k ? "," : "") + Number(p->d[k]);
    return out;
}

// Replaces the frames of a clip with a copy and updates the properties that describe them. An
// unknown name is ignored. An empty list disconnects the clip.
void Instance::SetClip(const std::string& name, const std::vector<Frame>& frames) {
    Clip* c = m_effect.FindClip(name);
    if (!c) return;
    c->frames = frames;
    PutI(*c, kOfxImageClipPropConnected, {frames.empty() ? 0 : 1});
    // The range is inclusive and counts from 0, so five frames give {0, 4}.
    PutD(*c, kOfxImageEffectPropFrameRange,
         {0, frames.empty() ? 0.0 : double(frames.size() - 1)});
    // This sets the clip's depth to byte, so SetImages has to come after SetClip for another depth
    // to show on the clip.
    PutS(*c, kOfxImageEffectPropPixelDepth, {kOfxBitDepthByte});
    PutS(*c, kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    PutS(*c, kOfxImageEffectPropPreMultiplication, {kOfxImageUnPreMultiplied});
    PutD(*c, kOfxImagePropPixelAspectRatio, {1.0});
    PutD(*c, kOfxImageEffectPropFrameRate, {24});
}

// Sets how later images are built and at which scale regions are computed. Images already handed
// out keep the form they were made in.
void Instance::SetImages(Depth depth, Layout layout, double scale) {
    m_effect.depth = depth;
    m_effect.layout = layout;
    m_effect.scale = scale;
    const char* name = depth == Depth::kByte    ? kOfxBitDepthByte
                       : depth == Depth::kShort ? kOfxBitDepthShort
                                                : kOfxBitDepthFloat;
    for (const auto& c : m_effect.clips) PutS(*c, kOfxImageEffectPropPixelDepth, {name});
}

bool Instance::Create(std::string* error) {
    if (!m_plugin.ContextDescriptor(m_effect.context)) {
        *error = "the plug-in has no context " + m_effect.context;
        return false;
    }
    // Messages the plug-in posted during creation are added to the error, since they often hold
    // the actual cause.
    if (Call(kOfxActionCreateInstance, nullptr, nullptr) != kOfxStatOK) {
        *error = "create instance failed";
        for (const std::string& m : Messages()) *error += "; " + m;
        return false;
    }
    m_created = true;
    return true;
}

std::vector<std::string> Instance::Messages() {
    // Returns a copy made under the lock, so the caller can read it while plug-in threads are
    // still adding messages.
    std::lock_guard<std::mutex> lock(m_effect.messageMutex);
    return m_effect.messages;
}

// Sends a user-edit notice for a clip or parameter without changing its value. If a clip and a
// parameter share the name, the clip is the one reported.
bool Instance::UserEdited(const std::string& param, double time, std::string* error) {
    const bool clip = m_effect.FindClip(param) != nullptr;
    if (!clip && !m_effect.params.Find(param)) {
        *error = "no parameter or clip " + param;
        return false;
    }
    Changed(&m_effect, clip ? kOfxTypeClip : kOfxTypeParameter, param, kOfxChangeUserEdited, time);
    return true;
}

// Renders one frame in the order a host runs the actions: clip preferences, region of definition,
// regions of interest, frames needed, identity, then the render sequence. It is stricter than a
// general host, and any answer that differs from a full-frame effect on Source ends it with an
// error.
bool Instance::Render(double time, Frame* out, std::string* error) {
    const double scale = m_effect.scale;
    auto fail = [&](const std::string& what) {
        *error = what;
        for (const std::string& m : Messages()) *error += "; " + m;
        return false;
    };
    PropertySet none, prefs;
    // The output set is filled with defaults first, so a plug-in that replies with the default
    // status, or sets just some of the entries, still leaves usable preferences.
    for (const auto& c : m_effect.clips) {
        PutS(prefs, "OfxImageClipPropComponents_" + c->name, {kOfxImageComponentRGBA});
        PutS(prefs, "OfxImageClipPropDepth_" + c->name, {DepthName(m_effect.depth)});
        PutD(prefs, "OfxImageClipPropPAR_" + c->name, {1.0});
    }
    PutS(prefs, kOfxImageEffectPropPreMultiplication, {kOfxImageUnPreMultiplied});
    const OfxStatus prefStatus = Call(kOfxImageEffectActionGetClipPreferences, &none, &prefs);
    if (prefStatus != kOfxStatOK && prefStatus != kOfxStatReplyDefault)
        return fail("clip preferences failed");
    if (Clip* output = m_effect.FindClip("Output"))
        PutS(*output, kOfxImageEffectPropPreMultiplication,
             {S(prefs, kOfxImageEffectPropPreMultiplication)});

    PropertySet timeArgs, rodOut;
    PutD(timeArgs, kOfxPropTime, {time});
    PutD(timeArgs, kOfxImageEffectPropRenderScale, {scale, scale});
    // The default reply is not accepted here: the plug-in has to state its region itself so that
    // it can be compared below.
    if (Call(kOfxImageEffectActionGetRegionOfDefinition, &timeArgs, &rodOut) != kOfxStatOK)
        return fail("region of definition failed");
    const std::vector<double> rod = D(rodOut, kOfxImageEffectPropRegionOfDefinition);
    OfxRectD sourceRod{0, 0, 0, 0};
    ClipGetRegionOfDefinition(reinterpret_cast<OfxImageClipHandle>(m_effect.FindClip("Source")),
                              time, &sourceRod);
    // An exact comparison of doubles works when the plug-in passes on the region it got from the
    // clip, as both come from the same division by the scale. An unset region is an empty vector
    // and so fails as well.
    if (rod != std::vector<double>{sourceRod.x1, sourceRod.y1, sourceRod.x2, sourceRod.y2})
        return fail("the region of definition is not the Source's");

    // Starts from the time arguments because this action needs the time and render scale too, with
    // the region added.
    PropertySet roiArgs = timeArgs, roiOut;
    PutD(roiArgs, kOfxImageEffectPropRegionOfInterest, rod);
    if (Call(kOfxImageEffectActionGetRegionsOfInterest, &roiArgs, &roiOut) != kOfxStatOK)
        return fail("regions of interest failed");
    if (D(roiOut, "OfxImageClipPropRoI_Source") != rod)
        return fail("the region of interest of Source is not its whole region");

    PropertySet framesOut;
    // Just the status is judged; the frame ranges the plug-in returns are not compared with
    // anything.
    const OfxStatus framesStatus = Call(kOfxImageEffectActionGetFramesNeeded, &timeArgs, &framesOut);
    if (framesStatus != kOfxStatOK && framesStatus != kOfxStatReplyDefault)
        return fail("frames needed failed");

    // The render window is in pixels, unlike the regions above. At scale 0.5 a 100 by 50 Source
    // has the window {0, 0, 100, 50} but the region {0, 0, 200, 100}.
    const OfxRectI window = PixelBounds(SizeFrame(m_effect) ? SizeFrame(m_effect)->width : 0,
                                        SizeFrame(m_effect) ? SizeFrame(m_effect)->height : 0,
                                        m_effect.layout);
    PropertySet renderArgs = timeArgs, identityOut;
    PutS(renderArgs, kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    PutI(renderArgs, kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    const OfxStatus identity = Call(kOfxImageEffectActionIsIdentity, &renderArgs, &identityOut);
    // OK here would mean the frame can be passed through without rendering, which would leave
    // nothing to check. Other statuses let the render go ahead.
    if (identity == kOfxStatOK) return fail("the plug-in called itself an identity");

    PropertySet sequenceArgs;
    // The sequence is a single frame, so the range starts and ends at the same time.
    PutD(sequenceArgs, kOfxImageEffectPropFrameRange, {time, time});
    PutD(sequenceArgs, kOfxImageEffectPropFrameStep, {1});
    PutI(sequenceArgs, kOfxPropIsInteractive, {0});
    PutD(sequenceArgs, kOfxImageEffectPropRenderScale, {scale, scale});
    const OfxStatus begin = Call(kOfxImageEffectActionBeginSequenceRender, &sequenceArgs, nullptr);
    if (begin != kOfxStatOK && begin != kOfxStatReplyDefault) return fail("begin sequence failed");
    Clip* output = m_effect.FindClip("Output");
    // Cleared so that a frame from an earlier call cannot be taken for the result of this one.
    output->output = Frame();
    const OfxStatus rendered = Call(kOfxImageEffectActionRender, &renderArgs, nullptr);
    // Sent even when the render failed, so that a begun sequence is closed and the plug-in can
    // free what it set up for it. The render status is judged afterwards.
    Call(kOfxImageEffectActionEndSequenceRender, &sequenceArgs, nullptr);
    // An image still in a clip's list was fetched but not released. This is checked before the
    // render status, so a leak is reported even if the render failed too.
    for (const auto& c : m_effect.clips)
        if (!c->images.empty()) return fail("the plug-in kept an image of " + c->name);
    if (rendered != kOfxStatOK) return fail("render failed with " + std::to_string(rendered));
    // The output frame is filled when the Output image is released, so a width of 0 means the
    // plug-in reported success without fetching and releasing one.
    if (output->output.width == 0) return fail("the plug-in wrote no output");
    *out = output->output;
    return true;
}

}  // namespace ofxhost
