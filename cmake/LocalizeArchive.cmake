# Run when installing, with `archive` (the installed static library),
# `compiler`, `objcopy` and `archiver` set: the archive's objects partly
# linked into one, hidden symbols made local and COMDAT groups dropped, and
# the archive made again of that one object.
get_filename_component(directory ${archive} DIRECTORY)
get_filename_component(stem ${archive} NAME_WE)
set(merged ${directory}/${stem}.o)
execute_process(COMMAND ${compiler} -r -nostdlib -o ${merged} -Wl,--whole-archive ${archive}
                        -Wl,--no-whole-archive COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${objcopy} --localize-hidden --remove-section=.group ${merged}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${archive})
execute_process(COMMAND ${archiver} qcs ${archive} ${merged} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${merged})
