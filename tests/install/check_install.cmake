# Installs the build into a fresh prefix, where every file must land, and builds
# the C host program (demo/host.c) and the C++ one (archive_host.cpp) against it
# three ways: find_package(datlib), pkg-config, and add_subdirectory of the
# source tree. Each C host lists the demo archive as host.expected says; each
# C++ host reads it and writes an archive of its own as archive_host.expected
# says. The installed libraries pass check_symbols.cmake.
#   -DBUILD=  -DSOURCE=  -DWORK=  -DLIBDIR=  -DCC=  -DCXX=  -DPKG_CONFIG=  -DNM=  -DGENERATOR=
#   [-DCXXFILT=]
foreach(v BUILD SOURCE WORK LIBDIR CC CXX PKG_CONFIG NM GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_install.cmake: -D${v}= missing")
  endif()
endforeach()
set(prefix ${WORK}/prefix)
set(host ${SOURCE}/demo/host.c)
set(archive_host ${SOURCE}/tests/install/archive_host.cpp)
file(READ ${SOURCE}/tests/install/host.expected expected)
file(READ ${SOURCE}/tests/install/archive_host.expected archive_expected)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_listing what program)
  run("${what}" ${program} ${SOURCE}/demo/demo.idx ${SOURCE}/demo/demo.dat)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "${what}: the host printed\n${out}\ninstead of\n${expected}")
  endif()
endfunction()

# The C++ host, in a folder of its own for the archive it writes.
function(expect_archive_host what program)
  get_filename_component(dir ${program} DIRECTORY)
  file(REMOVE_RECURSE ${dir}/made)
  file(MAKE_DIRECTORY ${dir}/made)
  run("${what}" ${program} ${SOURCE}/demo/demo.idx ${SOURCE}/demo/demo.dat ${dir}/made)
  if(NOT out STREQUAL archive_expected)
    message(FATAL_ERROR "${what}: the host printed\n${out}\ninstead of\n${archive_expected}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
# Every component (the Python module too, when built), and every file under the prefix.
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
file(STRINGS ${BUILD}/install_manifest.txt installed)
foreach(f ${installed})
  cmake_path(IS_PREFIX prefix "${f}" NORMALIZE inside)
  if(NOT inside)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} put ${f} outside the prefix")
  endif()
endforeach()
foreach(f include/datlib.h include/datlib/memmgr.h include/datlib/archive.hpp
    include/datlib/pattern.hpp ${LIBDIR}/libdatlib.so ${LIBDIR}/libmemmgr.so
    ${LIBDIR}/libdatlib_archive.a ${LIBDIR}/cmake/datlib/datlibConfig.cmake
    ${LIBDIR}/pkgconfig/datlib.pc ${LIBDIR}/pkgconfig/datlib-archive.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
run("readelf" readelf -d ${prefix}/${LIBDIR}/libdatlib.so)
if(NOT out MATCHES "Library soname: \\[libdatlib\\.so\\.[0-9]+\\]")
  message(FATAL_ERROR "libdatlib.so has no versioned SONAME:\n${out}")
endif()
file(GLOB installed_libraries ${prefix}/${LIBDIR}/lib*.so ${prefix}/${LIBDIR}/lib*.a)
execute_process(COMMAND ${CMAKE_COMMAND} -DNM=${NM} -DCXXFILT=${CXXFILT}
  "-DLIBRARIES=${installed_libraries}" -P ${SOURCE}/tests/install/check_symbols.cmake
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed libraries fail the symbol check:\n${err}")
endif()

# find_package(datlib): the imported targets carry the rpath of the build.
run("configure the find_package hosts" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/find_package
  -B ${WORK}/package -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
  -DCMAKE_PREFIX_PATH=${prefix} -DHOST_SOURCE=${host} -DARCHIVE_HOST_SOURCE=${archive_host})
run("build the find_package hosts" ${CMAKE_COMMAND} --build ${WORK}/package)
expect_listing("find_package host" ${WORK}/package/host)
expect_archive_host("find_package C++ host" ${WORK}/package/archive_host)

# pkg-config, with the rpath that the README gives.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs datlib)
separate_arguments(flags UNIX_COMMAND "${out}")
run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir datlib)
string(STRIP "${out}" libdir)
run("build the pkg-config host" ${CC} -std=c89 -pedantic -Wall -Wextra -Werror ${host} ${flags}
  -Wl,-rpath,${libdir} -o ${WORK}/pc-host)
expect_listing("pkg-config host" ${WORK}/pc-host)
run("pkg-config datlib-archive" ${PKG_CONFIG} --cflags --libs datlib-archive)
separate_arguments(flags UNIX_COMMAND "${out}")
file(MAKE_DIRECTORY ${WORK}/pc-archive)
run("build the pkg-config C++ host" ${CXX} -std=c++20 -Wall -Wextra -Werror ${archive_host}
  ${flags} -Wl,-rpath,${libdir} -o ${WORK}/pc-archive/archive_host)
expect_archive_host("pkg-config C++ host" ${WORK}/pc-archive/archive_host)

# add_subdirectory: datlib's own tests, benchmarks and tools stay out of the host's build (its
# CMakeLists.txt checks the targets and the build type).
run("configure the add_subdirectory hosts" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/subdirectory
  -B ${WORK}/subdirectory -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
  -DDATLIB_SOURCE=${SOURCE} -DHOST_SOURCE=${host} -DARCHIVE_HOST_SOURCE=${archive_host})
foreach(dir tests bench tools)
  if(EXISTS ${WORK}/subdirectory/datlib/${dir})
    message(FATAL_ERROR "add_subdirectory(datlib) configured datlib's ${dir}")
  endif()
endforeach()
run("build the add_subdirectory hosts" ${CMAKE_COMMAND} --build ${WORK}/subdirectory -j 4)
expect_listing("add_subdirectory host" ${WORK}/subdirectory/host)
expect_archive_host("add_subdirectory C++ host" ${WORK}/subdirectory/archive_host)
