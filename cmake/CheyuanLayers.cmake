# Each library target shows its users only its own folder, under the folder's path in the
# checkout ("service/codepage.h"), through a tree of symbolic links in the build directory.
# Nothing puts the checkout itself on the include path, so a file that includes from a
# layer it does not link fails to build instead of quietly coupling the two.
#
# cheyuan_expose_folders(<target> <folder>...): <folder> is relative to the checkout.
function(cheyuan_expose_folders target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(folder IN LISTS ARGN)
    set(link ${root}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
