# OpenImageIO for quor and the sample generator.
find_package(OpenImageIO CONFIG REQUIRED)
# Debian's package names OpenCV's header directory, which only exists when
# OpenCV's development files happen to be installed: keep the directories
# that exist.
get_target_property(QUOR_OIIO_INCLUDES OpenImageIO::OpenImageIO INTERFACE_INCLUDE_DIRECTORIES)
if(QUOR_OIIO_INCLUDES)
  set(QUOR_OIIO_KEPT)
  foreach(dir IN LISTS QUOR_OIIO_INCLUDES)
    if(EXISTS "${dir}")
      list(APPEND QUOR_OIIO_KEPT "${dir}")
    endif()
  endforeach()
  set_target_properties(OpenImageIO::OpenImageIO PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUOR_OIIO_KEPT}")
endif()
