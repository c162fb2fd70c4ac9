# cmake -DSOURCE=dir -DWORK=dir -DGENERATOR=name -P: a build for another home site makes a
# package named after it, which takes the place of any other Tavrin package and says which site
# it opens. Only configures; nothing is built.
set(url "https://News.Example.com/start")
set(name "tavrin-news.example.com")
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR} -DTAVRIN_TESTS=OFF
          -DTAVRIN_BENCH=OFF -DTAVRIN_HOME_URL=${url}
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring for ${url} failed:\n${log}")
endif()

include(${WORK}/CPackConfig.cmake)
set(failures 0)
macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: \"${actual}\", expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()
expect("package name" "${CPACK_PACKAGE_NAME}" "${name}")
expect("Provides" "${CPACK_DEBIAN_PACKAGE_PROVIDES}" "tavrin")
expect("Conflicts" "${CPACK_DEBIAN_PACKAGE_CONFLICTS}" "tavrin")
expect("Replaces" "${CPACK_DEBIAN_PACKAGE_REPLACES}" "tavrin")
string(FIND "${CPACK_PACKAGE_DESCRIPTION}" "This build opens ${url}" at)
if(at LESS 0)
  message(SEND_ERROR "the description does not name ${url}:\n${CPACK_PACKAGE_DESCRIPTION}")
  math(EXPR failures "${failures} + 1")
endif()
# Debian wants the copyright and changelog in /usr/share/doc/<package name>.
file(READ ${WORK}/packaging/cmake_install.cmake install_script)
string(FIND "${install_script}" "/share/doc/${name}\"" at)
if(at LESS 0)
  message(SEND_ERROR "the documents are not installed in share/doc/${name}")
  math(EXPR failures "${failures} + 1")
endif()
file(STRINGS ${WORK}/packaging/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^${name} \\(")
  message(SEND_ERROR "the changelog names another package: ${first}")
  math(EXPR failures "${failures} + 1")
endif()

file(REMOVE_RECURSE ${WORK})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) of the package for ${url} failed")
endif()
