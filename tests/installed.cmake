# Installs the build into a fresh prefix and checks what a user gets there:
# the viewer, a desktop entry that desktop-file-validate accepts, a manual
# page that man shows, and the default picture in the folder the entry
# starts the viewer in.
set(prefix ${BUILD}/installed-check)
file(REMOVE_RECURSE ${prefix})
# Each must succeed and say nothing on standard error (man with warnings on).
foreach(command "${CMAKE_COMMAND};--install;${BUILD};--prefix;${prefix}"
                "desktop-file-validate;${prefix}/share/applications/sdl_opengl_simple.desktop"
                "man;--warnings;-l;${prefix}/share/man/man1/sdl_opengl_simple.1"
                "${prefix}/bin/sdl_opengl_simple;--help")
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR errors OR (command MATCHES "^desktop" AND output))
    message(FATAL_ERROR "${command}: ${status}\n${output}${errors}")
  endif()
endforeach()
file(STRINGS ${prefix}/share/applications/sdl_opengl_simple.desktop folder REGEX "^Path=")
string(REPLACE "Path=" "" folder "${folder}")
if(NOT EXISTS ${folder}/test.bmp OR NOT folder MATCHES "^${prefix}/")
  message(FATAL_ERROR "The desktop entry starts the viewer in ${folder}, without the default picture")
endif()
