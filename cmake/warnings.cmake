# Our own targets build with every common warning as an error; third-party
# headers come in as SYSTEM includes so their warnings stay theirs.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
