// Our own declarations of the part of the OpenFX image-effect interface that
// Quor.ofx and the project's test host use: the entry points, the property,
// parameter, image-effect, memory, multi-thread and message suites, and the
// action, property and value names. Names, values and layouts are the
// published standard's (they are the interface); everything else is left out.
#pragma once
#include <climits>
#include <cstddef>

extern "C" {

// Zero is success, so compare with kOfxStatOK; used as a truth value, a status reads the wrong way
// round.
typedef int OfxStatus;
// Counted in frames, not seconds, and may be fractional.
typedef double OfxTime;

// The handles point to structs that are never defined here, so they can be passed and compared but
// not dereferenced. A separate struct for each kind lets the compiler reject a clip handle where
// an effect handle is expected.
typedef struct OfxPropertySetStruct* OfxPropertySetHandle;
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;
typedef struct OfxMutex* OfxMutexHandle;

typedef struct OfxRangeD {
    double min, max;
} OfxRangeD;

typedef struct OfxPointD {
    double x, y;
} OfxPointD;

// Regions are x1 <= x < x2, y1 <= y < y2.
typedef struct OfxRectI {
    // {0, 0, 1920, 1080} is 1920 by 1080 pixels. The lower corner need not be at 0, so sizes come
    // from differences and pixel addresses are relative to x1, y1.
    int x1, y1, x2, y2;
} OfxRectI;

// Used for regions in the standard's canonical coordinates, which do not depend on render scale;
// pixel regions such as image bounds and the render window use OfxRectI.
typedef struct OfxRectD {
    double x1, y1, x2, y2;
} OfxRectD;

typedef struct OfxHost {
    OfxPropertySetHandle host;
    // Returns a suite as an untyped pointer, to be cast to the struct that matches the name and
    // version: "OfxPropertySuite" with 1 is an OfxPropertySuiteV1. Null means the host does not
    // offer it, so check before the first call through it.
    const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
} OfxHost;

// A function type, not a pointer type, which is why OfxPlugin holds an OfxPluginEntryPoint*. One
// function receives the different actions and tells them apart by comparing the text of `action`,
// not its address. `handle` is untyped because its meaning depends on the action; for the actions
// on an effect it is cast to OfxImageEffectHandle.
typedef OfxStatus(OfxPluginEntryPoint)(const char* action, const void* handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// Read directly by the host from the plug-in's memory, so the order and types of the fields are
// part of the binary interface.
typedef struct OfxPlugin {
    const char* pluginApi;
    int apiVersion;
    // Hosts recognise the plug-in in saved projects by this string, so changing it orphans
    // existing uses.
    const char* pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    // Called before the load action. The plug-in keeps the pointer here and fetches its suites
    // through it later.
    void (*setHost)(OfxHost* host);
    OfxPluginEntryPoint* mainEntry;
} OfxPlugin;

// What a plug-in binary exports.
typedef int (*OfxGetNumberOfPluginsFunc)(void);
// `nth` runs from 0 to the exported count minus 1. The host goes on using the returned struct, so
// it needs static storage, not a local variable.
typedef OfxPlugin* (*OfxGetPluginFunc)(int nth);

// A table of function pointers filled in by the host. A call finds its function by position, so
// entries may not be reordered or dropped, even unused ones: removing one would make the later
// members call the wrong function. The same holds for the other suites.
typedef struct OfxPropertySuiteV1 {
    // `index` is the 0-based position within a property that holds several values. A single-valued
    // property uses 0.
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char* property, int index,
                                void* value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char* property, int index,
                               const char* value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char* property, int index,
                               double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char* property, int index,
                            int value);
    // The N forms transfer values 0 to count - 1 in one call, for example the four ints of a
    // rectangle. The array must hold at least `count` elements.
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char* property, int count,
                                 void* const* value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                                const char* const* value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char* property, int count,
                                const double* value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char* property, int count,
                             const int* value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char* property, int index,
                                void** value);
    // The returned text belongs to the host: do not free or modify it, and copy it if it has to
    // outlive the current action.
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char* property, int index,
                               char** value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char* property, int index,
                               double* value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char* property, int index,
                            int* value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char* property, int count,
                                 void** value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char* property, int count,
                                char** value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char* property, int count,
                                double* value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char* property, int count,
                             int* value);
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char* property);
    // Gives the number of values held, needed before looping over a property of variable length
    // such as the list of supported pixel depths.
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char* property,
                                  int* count);
} OfxPropertySuiteV1;

typedef OfxStatus(OfxCustomParamInterpFuncV1)(OfxParamSetHandle instance,
                                              OfxPropertySetHandle inArgs,
                                              OfxPropertySetHandle outArgs);

// Values pass through the variadic get/set calls: int for integers,
// booleans and choices (0-based), double for doubles and colour channels
// (0 … 1), const char* for strings (get: char**).
typedef struct OfxParameterSuiteV1 {
    // Valid while describing the effect, not on a live instance. `name` is the key that
    // paramGetHandle later looks up, so both must use the same spelling.
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
                             OfxPropertySetHandle* propertySet);
    // The handle belongs to one instance and stays valid for that instance's life, so it can be
    // looked up once at creation and kept.
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name,
                                OfxParamHandle* param, OfxPropertySetHandle* propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet,
                                        OfxPropertySetHandle* propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
    // The compiler cannot check what follows the handle. Pass one pointer per component, of the
    // exact type: three double* for an RGB parameter, one int* for a choice. A float* in place of
    // a double* would let the host write 8 bytes into 4.
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    // Takes values, not pointers. A float is promoted to double by the call, but an int is not:
    // passing 1 instead of 1.0 to a double parameter makes the host read the wrong argument.
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
    // A negative direction searches before `time`, a positive one after it, and 0 looks for a key
    // at that time.
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction,
                                  int* index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    // The destination comes first. Both handles have the same type, so swapped arguments still
    // compile.
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                           OfxRangeD* frameRange);
    // Changes made between begin and end form one undo step, so each begin needs its matching end
    // on early exits too.
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect,
                                OfxPropertySetHandle* propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    // Called while describing the effect in a context; clipGetHandle later finds the clip by the
    // same name.
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char* name,
                            OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name,
                               OfxImageClipHandle* clip, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    // The image arrives as a property set: its address, bounds and row stride are then read with
    // the kOfxImageProp names. A clip with nothing to deliver returns a failure status and no
    // image. Each image obtained must be given back through clipReleaseImage.
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, OfxRectD* region,
                              OfxPropertySetHandle* imageHandle);
    // Ends the use of the pixel pointer as well as the handle, so finish reading or writing the
    // pixels first.
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time,
                                           OfxRectD* bounds);
    // Returns a flag, not an OfxStatus: non-zero means stop rendering. Long renders poll it
    // between pieces of work.
    int (*abort)(OfxImageEffectHandle imageEffect);
    // Yields a handle, not an address. The order is alloc, lock to get the pointer, unlock when
    // done with it, then free.
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

// Unlike the image memory calls above, this suite returns a plain address with no lock step.
// Release it with memoryFree, not with free or delete.
typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

// Runs once per thread with threadIndex from 0 to threadMax - 1, from which it works out its
// share. With 1080 rows and 4 threads, index 1 can take rows 1080 * 1 / 4 = 270 up to 1080 * 2 / 4
// = 540. `customArg` is the same pointer in each thread, so writes through it must not overlap.
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax,
                                  void* customArg);

typedef struct OfxMultiThreadSuiteV1 {
    // Returns after the threads have finished, so `customArg` may point to a local variable of the
    // caller. It must not be called from inside a thread function it started.
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
    // Returns a flag, not an OfxStatus; non-zero means the caller is running in a thread started
    // by multiThread.
    int (*multiThreadIsSpawnedThread)(void);
    // `lockCount` is the number of locks already held at creation; 0 creates it unlocked.
    OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    // Does not wait: a status other than kOfxStatOK means the lock was not taken, and mutexUnLock
    // must not follow.
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

typedef struct OfxMessageSuiteV1 {
    // `format` is a printf format. Pass ready-made text as the argument of "%s", since a stray %
    // in it would read arguments that are not there.
    OfxStatus (*message)(void* handle, const char* messageType, const char* messageId,
                         const char* format, ...);
} OfxMessageSuiteV1;

}  // extern "C"

// Status codes.
#define kOfxStatOK 0
#define kOfxStatFailed 1
#define kOfxStatErrFatal 2
#define kOfxStatErrUnknown 3
#define kOfxStatErrMissingHostFeature 4
#define kOfxStatErrUnsupported 5
#define kOfxStatErrExists 6
#define kOfxStatErrFormat 7
#define kOfxStatErrMemory 8
#define kOfxStatErrBadHandle 9
#define kOfxStatErrBadIndex 10
#define kOfxStatErrValue 11
#define kOfxStatReplyYes 12
#define kOfxStatReplyNo 13
// The usual answer of the main entry to an action it does not handle, upon which the host applies
// its default behaviour. Non-zero but not an error, so a host must not treat every status other
// than kOfxStatOK as failure.
#define kOfxStatReplyDefault 14
#define kOfxStatErrImageFormat 1000

// Suites.
#define kOfxPropertySuite "OfxPropertySuite"
// The suite names carry no version. The V1 structs above correspond to asking fetchSuite for
// version 1.
#define kOfxParameterSuite "OfxParameterSuite"
#define kOfxImageEffectSuite "OfxImageEffectSuite"
#define kOfxMemorySuite "OfxMemorySuite"
#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMessageSuite "OfxMessageSuite"

// For OfxPlugin::pluginApi, with the version below for apiVersion. The text ends in "API" although
// the macro ends in "Api".
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

// Actions.
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
// Asks the plug-in to write state it keeps privately into its parameters, so that a save or copy
// by the host includes it.
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
// The last chance to free what was stored under kOfxPropInstanceData; the host does not know how
// to.
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
// Reports a changed parameter or clip, with its name and the reason in inArgs. The begin and end
// actions below bracket a group of such changes.
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
// Answering kOfxStatOK and naming a clip in outArgs makes the host use that clip's image instead
// of rendering; kOfxStatReplyDefault lets the render go ahead.
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
// Sent once for each context the host uses, after the general describe action. Clips and
// parameters are defined here.
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"

// Object types.
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"

// General properties.
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
// A pointer the plug-in attaches to its instance. The host stores it without using or freeing it.
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropChangeReason "OfxPropChangeReason"

#define kOfxChangeUserEdited "OfxChangeUserEdited"
// The reason given when the plug-in itself set the value. A change handler that sets parameters
// checks for it to avoid reacting to its own edits.
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
// 16-bit integers with 65535 as full scale, the divisor ofx/images.cpp uses for Depth::kShort.
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthFloat "OfxBitDepthFloat"

// Image effect properties and values.
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
// One component per pixel. The row loops in ofx/images.cpp step four components per pixel and so
// fit RGBA images, not these.
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
// Takes one of the three values below: one render at a time in total, one per instance, or no
// restriction.
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
// The text has no "Supports", unlike the macro name. This is the published value; a host would not
// recognise a "corrected" one.
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
// With 0 the host supplies whole images; with 1 a render may cover part of the frame, and the code
// must work from the bounds and render window.
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
// A string property with one of the three values below; "OfxImageAlphaPremultiplied" corresponds
// to ImageView::premultiplied.
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
// Two doubles, x and y. Lengths in pixels must be multiplied by them: at 0.5, a 10-pixel radius
// becomes 5.
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImagePropData "OfxImagePropData"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
// The distance in bytes between rows. It may include padding or be negative, so it cannot be
// derived from the width.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
// Four ints in pixels, the area to fill. It may be smaller than the output image's bounds, so
// offsets start from the bounds, not from this window.
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageFieldNone "OfxFieldNone"

// Parameter types, properties and values.
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
// The value is the 0-based index of an option, so inserting or reordering options changes what
// saved projects select.
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
// Holds no value; a press arrives as kOfxActionInstanceChanged with the button's name.
#define kOfxParamTypePushButton "OfxParamTypePushButton"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
// "Persistant" is the published spelling, in the text as well as the macro.
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
// Its type and dimension follow the parameter: three doubles for RGB, one int for a choice, a
// string for a string parameter.
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
// The name of the group that contains this parameter.
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
// The display pair sets the range of the slider, while min and max above limit the value itself.
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"
#define kOfxParamPropStringMode "OfxParamPropStringMode"
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"

// Messages.
#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
// Meant for the host's log rather than a dialog, so it suits reports that should not interrupt the
// user.
#define kOfxMessageLog "OfxMessageLog"
