# Writes a Qt resource file listing every file of the built page under the prefix /ui.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(content "<RCC>\n  <qresource prefix=\"/ui\">\n")
foreach(f IN LISTS files)
    string(APPEND content "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND content "  </qresource>\n</RCC>\n")
file(WRITE ${QRC} "${content}")
