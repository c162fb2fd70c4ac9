# The Debian package's name says which home site the package carries: "tavrin" for the default
# site, "tavrin-<host>" for any other (a port follows the host after "-"), so that a build for
# another site can never pass for the default one. Debian allows only [a-z0-9.+-] in names, so
# anything else in the host (an underscore, bytes of a non-ASCII name) becomes "-".
function(tavrin_package_name url default_url out)
  if(url STREQUAL default_url)
    set(${out} tavrin PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^https://([^/?#@]+).*$" "\\1" site "${url}")
  string(TOLOWER "${site}" site)
  string(REGEX REPLACE "[^a-z0-9.]" "-" site "${site}")
  set(${out} "tavrin-${site}" PARENT_SCOPE)
endfunction()
