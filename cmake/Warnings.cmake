# Warnings for the project's own targets; third-party headers come in as SYSTEM.
function(m7081_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wno-unused-parameter)
endfunction()
