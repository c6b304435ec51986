# Installs the build into a fresh prefix and checks what a user gets there: a
# viewer that runs, a desktop entry that desktop-file-validate accepts, a
# manual page that man shows without warnings, and the default picture in the
# folder the entry starts the viewer in. Each command must say nothing on
# standard error, and the validator nothing at all.
# The prefix is long, with a space and hyphens, as a user's may be: the manual
# must break the folder's name without a warning and keep it as it is, on the
# terminal width man takes when it has none.
set(prefix "${BUILD}/installed check/a-prefix-long-enough-to-break-in-the-manual")
set(entry "${prefix}/share/applications/sdl_opengl_simple.desktop")
file(REMOVE_RECURSE "${BUILD}/installed check")
foreach(command "${CMAKE_COMMAND};--install;${BUILD};--prefix;${prefix}"
                "desktop-file-validate;${entry}"
                "${CMAKE_COMMAND};-E;env;MANWIDTH=80;man;--warnings;-l;${prefix}/share/man/man1/sdl_opengl_simple.1"
                "${prefix}/bin/sdl_opengl_simple;-h")
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR errors OR (command MATCHES "^desktop" AND output))
    message(FATAL_ERROR "${command}: ${status}\n${output}${errors}")
  endif()
  if(command MATCHES ";man;")
    string(REGEX REPLACE "/\n *" "/" manual "${output}")
  endif()
endforeach()
file(STRINGS "${entry}" icon REGEX "^Icon=")
string(REPLACE "Icon=" "" icon "${icon}")
if(NOT EXISTS "${prefix}/share/icons/hicolor/scalable/apps/${icon}.svg")
  message(FATAL_ERROR "The desktop entry's icon ${icon} is not installed")
endif()
file(STRINGS "${entry}" folder REGEX "^Path=")
string(REPLACE "Path=" "" folder "${folder}")
if(NOT EXISTS "${folder}/test.bmp" OR NOT folder MATCHES "^${prefix}/")
  message(FATAL_ERROR "The desktop entry starts the viewer in ${folder}, without the default picture")
endif()
# Named twice: where the picture is installed, and under FILES.
string(REPLACE "${folder}/test.bmp" "<picture>" manual "${manual}")
string(REGEX MATCHALL "<picture>" named "${manual}")
list(LENGTH named times)
if(NOT times EQUAL 2)
  message(FATAL_ERROR "The manual names ${folder}/test.bmp ${times} times, not 2:\n${manual}")
endif()
