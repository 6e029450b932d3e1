# Installs the build into a fresh prefix, where every file must land, and builds
# the C host program (demo/host.c) against it three ways: find_package(datlib),
# pkg-config, and add_subdirectory of the source tree. Each host lists the demo archive as host.expected says.
#   -DBUILD=  -DSOURCE=  -DWORK=  -DLIBDIR=  -DCC=  -DPKG_CONFIG=  -DGENERATOR=
foreach(v BUILD SOURCE WORK LIBDIR CC PKG_CONFIG GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_install.cmake: -D${v}= missing")
  endif()
endforeach()
set(prefix ${WORK}/prefix)
set(host ${SOURCE}/demo/host.c)
file(READ ${SOURCE}/tests/install/host.expected expected)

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
foreach(f include/datlib.h include/datlib/memmgr.h ${LIBDIR}/libdatlib.so ${LIBDIR}/libmemmgr.so
    ${LIBDIR}/cmake/datlib/datlibConfig.cmake ${LIBDIR}/pkgconfig/datlib.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "cmake --install did not install ${f}")
  endif()
endforeach()
run("readelf" readelf -d ${prefix}/${LIBDIR}/libdatlib.so)
if(NOT out MATCHES "Library soname: \\[libdatlib\\.so\\.[0-9]+\\]")
  message(FATAL_ERROR "libdatlib.so has no versioned SONAME:\n${out}")
endif()

# find_package(datlib): the imported targets carry the rpath of the build.
run("configure the find_package host" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/find_package
  -B ${WORK}/package -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DCMAKE_PREFIX_PATH=${prefix}
  -DHOST_SOURCE=${host})
run("build the find_package host" ${CMAKE_COMMAND} --build ${WORK}/package)
expect_listing("find_package host" ${WORK}/package/host)

# pkg-config, with the rpath that the README gives.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" ${PKG_CONFIG} --cflags --libs datlib)
separate_arguments(flags UNIX_COMMAND "${out}")
run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir datlib)
string(STRIP "${out}" libdir)
run("build the pkg-config host" ${CC} -std=c89 -pedantic -Wall -Wextra -Werror ${host} ${flags}
  -Wl,-rpath,${libdir} -o ${WORK}/pc-host)
expect_listing("pkg-config host" ${WORK}/pc-host)

# add_subdirectory: datlib's own tests and benchmarks stay out of the host's build.
run("configure the add_subdirectory host" ${CMAKE_COMMAND} -S ${SOURCE}/tests/install/subdirectory
  -B ${WORK}/subdirectory -G ${GENERATOR} -DCMAKE_C_COMPILER=${CC} -DDATLIB_SOURCE=${SOURCE}
  -DHOST_SOURCE=${host})
if(EXISTS ${WORK}/subdirectory/datlib/tests OR EXISTS ${WORK}/subdirectory/datlib/bench)
  message(FATAL_ERROR "add_subdirectory(datlib) configured datlib's tests or benchmarks")
endif()
run("build the add_subdirectory host" ${CMAKE_COMMAND} --build ${WORK}/subdirectory --target host
  -j 4)
expect_listing("add_subdirectory host" ${WORK}/subdirectory/host)
