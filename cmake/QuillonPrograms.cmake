# quillon_program_per_source(PATTERN LIBRARY...): one executable per file of the calling folder
# that matches PATTERN (named after the file), linked with the libraries and the test support
# library (added here when tests/ did not add it). QUILLON_PROGRAMS receives the targets' names.
function(quillon_program_per_source pattern)
  if(NOT TARGET quillon_test_support)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  set(programs "")
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARGN} quillon_test_support)
    list(APPEND programs ${name})
  endforeach()
  set(QUILLON_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
