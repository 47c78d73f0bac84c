# Compiles each file of the Windows backend with the mingw-w64 cross compiler.
file(GLOB sources ${SOURCE_DIR}/platform/windows/*.cpp)
foreach(source ${sources})
  execute_process(
    COMMAND ${CXX} -std=c++23 -Wall -Wextra -Werror -I${SOURCE_DIR} -c ${source} -o /dev/null
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not compile for Windows:\n${errors}")
  endif()
endforeach()
