# The app's version lives in one place, core/app/app_info.h (kVersion): the core shows it
# and the project and the Debian package take it from there.
set(_ostrel_app_info ${CMAKE_CURRENT_LIST_DIR}/../core/app/app_info.h)
file(STRINGS ${_ostrel_app_info} _ostrel_version_line REGEX "kVersion\\[\\] *= *\"")
string(REGEX MATCH "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"" _ostrel_version_match "${_ostrel_version_line}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "No version \"X.Y.Z\" in kVersion of ${_ostrel_app_info}")
endif()
set(OSTREL_APP_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_ostrel_app_info})
