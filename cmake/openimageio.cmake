# OpenImageIO for quor and the harnesses, through its pkg-config file: the
# package's CMake files pull in Imath's, which name Python modules that
# Debian ships separately and warn on every configure.
if(NOT TARGET PkgConfig::OpenImageIO)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OpenImageIO REQUIRED IMPORTED_TARGET GLOBAL OpenImageIO)
endif()
