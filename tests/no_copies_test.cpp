// Classes that own memory or threads cannot be copied: a copy would free the
// same memory twice or share one thread's state. The compiler refuses it.
#include <type_traits>

#include "imaging/box_filter.h"
#include "imaging/box_window.h"
#include "imaging/image.h"
#include "imaging/min_rows_executor.h"
#include "imaging/parallel_executor.h"
#include "imaging/region_executor.h"
#include "platform/worker_pool.h"
#include "render/keyer.h"
#include "render/keyer_settings.h"

namespace {

template <typename T>
constexpr bool kNoCopies = !std::is_copy_constructible<T>::value && !std::is_copy_assignable<T>::value &&
                           !std::is_move_constructible<T>::value && !std::is_move_assignable<T>::value;

static_assert(kNoCopies<CImageBaseClass>, "an image owns its pixels");
static_assert(kNoCopies<WorkerPool>, "the pool owns its threads");
static_assert(kNoCopies<CParallelExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CRegionExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CRowStripExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CTileExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CMinRowsStripExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CBoxFilterExecutor>, "an executor owns its slots, jobs and mutex");
static_assert(kNoCopies<CBoxFilterJob>, "a box filter job owns its window buffers");
static_assert(kNoCopies<CBoxWindow>, "the ratio window owns its buffers");
static_assert(kNoCopies<CKeyer>, "the engine owns its images and the ratio map");

// The settings record is a plain value: the engine assigns it.
static_assert(std::is_copy_assignable<CKeyerSettings>::value, "settings are assigned");

}  // namespace
