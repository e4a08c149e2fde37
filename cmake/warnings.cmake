# Our own targets build with every common warning as an error; third-party
# headers come in as SYSTEM includes so their warnings stay theirs.
#
# -Wmismatched-new-delete is off: GCC 12 reports it falsely for the frames of
# Asio coroutines, whose operator new and delete do match.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-mismatched-new-delete)
endfunction()
