# tav_subsystem(<name> [DEPS <targets...>])
# Builds every .cpp of the calling folder (and its sub-folders, except qml/ and program/, which
# hold pages and a program's main) into the static library tav_<name>. New source files need no
# CMake edit.
function(tav_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/(qml|program)/")
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    # A folder with nothing to compile yet still gives its dependents the include path.
    add_library(tav_${name} INTERFACE)
    target_include_directories(tav_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tav_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(tav_${name} STATIC ${sources})
  target_include_directories(tav_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(tav_${name} PRIVATE -Wall -Wextra)
  set_target_properties(tav_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(tav_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# Test code is compiled for debugging (-Og) rather than at the build type's -O2: the code under
# test is in the libraries, which keep their optimisation, and GoogleTest's expansions take
# roughly twice as long to optimise as to compile for debugging.
set(TAV_TEST_COMPILE_OPTIONS -Wall -Wextra $<$<NOT:$<CONFIG:Debug>>:-Og>)

# tav_test(<subsystem> LIBS <targets...>)
# One GoogleTest executable per subsystem test folder, labelled with the subsystem.
function(tav_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${TAV_TEST_COMPILE_OPTIONS})
  set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} tav_testsupport GTest::gmock GTest::gtest)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tav_font_resources(<target> <folder>)
# Compiles Lato and the Material icon font (Debian's fonts-lato and
# fonts-material-design-icons-iconfont, from scripts/install-deps) into <target> as the resources
# <folder>Lato-Regular.ttf and <folder>MaterialIcons-Regular.ttf, which its pages load by name.
function(tav_font_resources target folder)
  find_file(TAVREL_LATO_FONT Lato-Regular.ttf PATHS /usr/share/fonts/truetype/lato NO_DEFAULT_PATH)
  find_file(TAVREL_ICON_FONT MaterialIcons-Regular.ttf
            PATHS /usr/share/fonts/truetype/material-design-icons-iconfont NO_DEFAULT_PATH)
  if(NOT TAVREL_LATO_FONT OR NOT TAVREL_ICON_FONT)
    message(FATAL_ERROR "Lato or the Material icons are missing: install fonts-lato and "
                        "fonts-material-design-icons-iconfont (scripts/install-deps)")
  endif()
  set(TAVREL_FONT_FOLDER ${folder})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program_fonts.qrc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_fonts.qrc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_fonts.qrc)
endfunction()
