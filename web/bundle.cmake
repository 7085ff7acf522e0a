# Makes a bundle: a zip of the program COM and .jsdos/dosbox.conf, which is
# CONF with the program's name for @PROGRAM@.
#   cmake -DCOM=... -DCONF=... -DSTAGE=<scratch folder> -DBUNDLE=<file> -P bundle.cmake
get_filename_component(name "${COM}" NAME)
file(REMOVE_RECURSE "${STAGE}")
file(COPY "${COM}" DESTINATION "${STAGE}")
file(READ "${CONF}" conf)
string(REPLACE "@PROGRAM@" "${name}" conf "${conf}")
file(WRITE "${STAGE}/.jsdos/dosbox.conf" "${conf}")
get_filename_component(folder "${BUNDLE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${BUNDLE}" --format=zip "${name}" .jsdos
                WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
