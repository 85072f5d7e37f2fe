# Puts the page together: the template with its style, its script, and the
# worker's source (the module, the wasm inlined in it, then the worker's
# own script), so that vantor-reader.html stands alone.
#
#   cmake -DPAGE_DIR=... -DMODULE=... -DVERSION_HEADER=... -DOUT=... -P assemble.cmake
file(READ ${PAGE_DIR}/reader.html page)
file(READ ${PAGE_DIR}/reader.css css)
file(READ ${PAGE_DIR}/reader.js script)
file(READ ${PAGE_DIR}/worker.js worker)
file(READ ${MODULE} module)
# The release as the programs print it, "R 02.02".
file(STRINGS ${VERSION_HEADER} release_line REGEX "PROGRAM_RELEASE =")
string(REGEX MATCH "\"([^\"]*)\"" release_match "${release_line}")
set(release "${CMAKE_MATCH_1}")
file(STRINGS ${VERSION_HEADER} revision_line REGEX "PROGRAM_REVISION =")
string(REGEX MATCH "\"([^\"]*)\"" revision_match "${revision_line}")
set(release "${release}.${CMAKE_MATCH_1}")

# A script inside the page ends at the first "</script": none may hold one.
foreach(part module worker script)
  string(TOLOWER "${${part}}" lower)
  string(FIND "${lower}" "</script" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "assemble: the ${part} holds </script and cannot be inlined")
  endif()
endforeach()

string(REPLACE "@PAGE_CSS@" "${css}" page "${page}")
string(REPLACE "@PAGE_RELEASE@" "${release}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${script}" page "${page}")
string(REPLACE "@WORKER_SOURCE@" "${module}\n${worker}" page "${page}")
file(WRITE ${OUT}.part "${page}")
file(RENAME ${OUT}.part ${OUT})
