# Builds the page with Vite and compiles the result into a Qt resource object library,
# `ostrel_ui_resources`, whose files appear under ":/ui/".
find_program(NPM_EXECUTABLE npm REQUIRED)

set(UI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST_DIR ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_QRC ${CMAKE_BINARY_DIR}/ui.qrc)
set(UI_RESOURCES_CPP ${CMAKE_BINARY_DIR}/ui_resources.cpp)

file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
     ${UI_SOURCE_DIR}/src/*.ts ${UI_SOURCE_DIR}/src/*.css ${UI_SOURCE_DIR}/src/*.html
     ${UI_SOURCE_DIR}/public/*)
list(FILTER UI_INPUTS EXCLUDE REGEX "/src/generated/|\\.test\\.ts$")
list(APPEND UI_INPUTS ${UI_SOURCE_DIR}/index.html ${UI_SOURCE_DIR}/package.json
     ${UI_SOURCE_DIR}/package-lock.json ${UI_SOURCE_DIR}/vite.config.ts
     ${UI_SOURCE_DIR}/tsconfig.json ${OSTREL_DEVICE_CONSTANTS_TS}
     ${CMAKE_SOURCE_DIR}/core/app/app_info.h # the app's version
     ${CMAKE_SOURCE_DIR}/core/bridge/argument_limits.h) # the largest firmware image

# For work on the C++ side alone: package an already built page instead of building it.
set(OSTREL_PREBUILT_UI_DIR "" CACHE PATH "Use this built page instead of building ui/")
if(OSTREL_PREBUILT_UI_DIR)
    add_custom_command(
        OUTPUT ${UI_RESOURCES_CPP}
        COMMAND ${CMAKE_COMMAND} -DDIST=${OSTREL_PREBUILT_UI_DIR} -DQRC=${UI_QRC} -P ${CMAKE_SOURCE_DIR}/cmake/write_ui_qrc.cmake
        COMMAND Qt6::rcc --name ostrel_ui --output ${UI_RESOURCES_CPP} ${UI_QRC}
        DEPENDS ${CMAKE_SOURCE_DIR}/cmake/write_ui_qrc.cmake
        COMMENT "Packaging the prebuilt page"
        VERBATIM)
else()
    # A checkout whose lockfile gained a package gets it before the page is built.
    set(UI_NPM_STAMP ${CMAKE_BINARY_DIR}/ui-npm-install.stamp)
    add_custom_command(
        OUTPUT ${UI_NPM_STAMP}
        # Exactly the lockfile's packages (npm ci through the install script), never a new
        # resolution that would change the lockfile.
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/install-ui-deps.sh
        COMMAND ${CMAKE_COMMAND} -E touch ${UI_NPM_STAMP}
        DEPENDS ${UI_SOURCE_DIR}/package.json ${UI_SOURCE_DIR}/package-lock.json
        WORKING_DIRECTORY ${UI_SOURCE_DIR}
        COMMENT "Installing the page's packages from the lockfile"
        VERBATIM)
    list(APPEND UI_INPUTS ${UI_NPM_STAMP})
    add_custom_command(
        OUTPUT ${UI_RESOURCES_CPP}
        COMMAND ${CMAKE_COMMAND} -E env OSTREL_UI_OUT_DIR=${UI_DIST_DIR} ${NPM_EXECUTABLE} run --silent build
        COMMAND ${CMAKE_COMMAND} -DDIST=${UI_DIST_DIR} -DQRC=${UI_QRC} -P ${CMAKE_SOURCE_DIR}/cmake/write_ui_qrc.cmake
        COMMAND Qt6::rcc --name ostrel_ui --output ${UI_RESOURCES_CPP} ${UI_QRC}
        DEPENDS ${UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/write_ui_qrc.cmake
        WORKING_DIRECTORY ${UI_SOURCE_DIR}
        COMMENT "Building the page and packaging it"
        VERBATIM)
endif()

add_library(ostrel_ui_resources OBJECT ${UI_RESOURCES_CPP})
target_link_libraries(ostrel_ui_resources PRIVATE Qt6::Core)
add_dependencies(ostrel_ui_resources ostrel_device_constants_gen)
