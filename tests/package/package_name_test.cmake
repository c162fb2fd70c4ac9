# cmake -P: the package names derived from home site addresses, and that each is a valid Debian
# package name.
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/package_name.cmake)

set(default "https://example.org/")
# address | package name
set(cases
  "https://example.org/|tavrin"
  "https://news.example.com/|tavrin-news.example.com"
  "https://News.Example.COM/Start?x=1#top|tavrin-news.example.com"
  "https://example.org/other/|tavrin-example.org"
  "https://example.org|tavrin-example.org"
  "https://example.com:8443/|tavrin-example.com-8443"
  "https://my_site.example.net/|tavrin-my-site.example.net"
  "https://bücher.example/|tavrin-b--cher.example"
)
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 url)
  list(GET parts 1 expected)
  tavrin_package_name("${url}" "${default}" name)
  if(NOT name STREQUAL expected)
    message(SEND_ERROR "${url}: package name \"${name}\", expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
  elseif(NOT name MATCHES "^[a-z0-9][a-z0-9.+-]+$")
    message(SEND_ERROR "${url}: \"${name}\" is not a valid Debian package name")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} package name case(s) failed")
endif()
