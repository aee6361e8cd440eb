# Qt Test programs for the window library: one executable each, run offscreen.
# Window tests that open videos list the media fixture as required.
function(framesift_qtest name)
  cmake_parse_arguments(arg "MEDIA" "" "" ${ARGN})
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE framesift_ui Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    FRAMESIFT_MEDIA_DIR="${FRAMESIFT_MEDIA_DIR}"
    FRAMESIFT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FRAMESIFT_PROJECT_VERSION="${PROJECT_VERSION}"
    FRAMESIFT_WEB_SITE="${FRAMESIFT_WEB_SITE}"
    FRAMESIFT_EMAIL="${FRAMESIFT_EMAIL}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
  if(arg_MEDIA)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED media)
  endif()
endfunction()
