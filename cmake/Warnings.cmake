# Warnings for every target of the project.
function(duskara_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DUSKARA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
