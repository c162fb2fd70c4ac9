# The layering check on a small tree that breaks each rule once, and on nothing else: each break
# is reported, and the files that keep the rules are not. Run as
#   cmake -DCHECK=<layering_check.cmake> -DTREE=<bad tree> -P layering_check_test.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${TREE} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the rules:\n${report}")
endif()
foreach(expected
    "core/up_a_floor.h \\(core\\): \"storage/box.h\""
    "views/gtk/engine_directly.cpp \\(views/gtk\\): <webkit/webkit.h>"
    "views/gtk/through_a_header.cpp \\(views/gtk\\): \"platform/gtk/engine.h\" brings the engine in"
    "pages/toolkit.cpp \\(pages\\): <glib.h>"
    "misc/nowhere.cpp: in no known folder"
    "loose.cpp: only the entry point")
  if(NOT report MATCHES "${expected}")
    message(FATAL_ERROR "not reported: ${expected}\n${report}")
  endif()
endforeach()
foreach(unexpected "pages/fine.h" "platform/gtk/engine.h:" "main.cpp \\(main\\): \"storage")
  if(report MATCHES "${unexpected}")
    message(FATAL_ERROR "reported although it keeps the rules: ${unexpected}\n${report}")
  endif()
endforeach()
message(STATUS "every break reported, nothing else")
