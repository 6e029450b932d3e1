# datx serve is built only where the HTTP server (Debian's libcpp-httplib-dev) and libpng are
# found and link, which leaves it out of the MinGW and -m32 builds. Included before tests/ and
# tools/ so that both see DATX_SERVE_LINKS on the first configure.
find_package(PkgConfig QUIET)
find_package(PNG QUIET)
if(PkgConfig_FOUND AND PNG_FOUND AND NOT WIN32)
  pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
if(TARGET PkgConfig::HTTPLIB)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::HTTPLIB PNG::PNG)
  check_cxx_source_compiles("#include <httplib.h>\n#include <png.h>\nint main() { httplib::Server s; return png_access_version_number() == 0; }" DATX_SERVE_LINKS)
  unset(CMAKE_REQUIRED_LIBRARIES)
endif()
if(DATX_SERVE_LINKS)
  message(STATUS "datx serve: built (cpp-httplib ${HTTPLIB_VERSION}, libpng ${PNG_VERSION_STRING})")
else()
  message(STATUS "datx serve: left out (it needs cpp-httplib and libpng that link)")
endif()
