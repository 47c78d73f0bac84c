# The page, the viewer library, the bridge script and the icon, compiled into
# the executable: on Linux as one GResource bundle (zlib-compressed), on
# Windows as RCDATA resources. Both take their files from one list, so the two
# builds carry the same page.

# The files built in, as two parallel lists: the name each is found by
# (page/<path below the page folder>, shell/bridge.js, icons/128x128.png) and
# its path below the project's folder.
#   plexora_page_file_list(<names variable> <files variable>)
function(plexora_page_file_list names_variable files_variable)
  set(viewer_dir ${PROJECT_SOURCE_DIR}/node_modules/openseadragon/build/openseadragon)
  if(NOT EXISTS ${viewer_dir}/openseadragon.min.js)
    message(FATAL_ERROR "The viewer library is missing: run scripts/setup.sh (it runs npm ci).")
  endif()

  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
  file(GLOB viewer_images CONFIGURE_DEPENDS RELATIVE ${viewer_dir} ${viewer_dir}/images/*.png)

  set(names "")
  set(files "")
  macro(add_entry name file)
    # Plain names only: they are looked up as written and go unescaped into
    # generated sources.
    if(NOT "${name}" MATCHES "^[A-Za-z0-9_./-]+$")
      message(FATAL_ERROR "A page file's name may hold only letters, digits and _ . / -: ${name}")
    endif()
    list(APPEND names ${name})
    list(APPEND files ${file})
  endmacro()
  foreach(file ${page_files})
    add_entry(page/${file} src/${file})
  endforeach()
  add_entry(page/openseadragon/openseadragon.min.js
            node_modules/openseadragon/build/openseadragon/openseadragon.min.js)
  foreach(file ${viewer_images})
    add_entry(page/openseadragon/${file} node_modules/openseadragon/build/openseadragon/${file})
  endforeach()
  add_entry(shell/bridge.js core/src/shell/bridge.js)
  add_entry(icons/128x128.png core/icons/128x128.png)

  set(${names_variable} ${names} PARENT_SCOPE)
  set(${files_variable} ${files} PARENT_SCOPE)
endfunction()

# The GResource bundle as C source, under /ru/plexora/viewer/<name>.
#   plexora_page_resources(<output .c> <C identifier>)
function(plexora_page_resources output_source identifier)
  plexora_page_file_list(names files)
  set(entries "")
  set(inputs "")
  foreach(name file IN ZIP_LISTS names files)
    string(APPEND entries "    <file alias=\"${name}\" compressed=\"true\">${file}</file>\n")
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/${file})
  endforeach()

  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/generated/plexora.gresource.xml)
  file(CONFIGURE OUTPUT ${manifest} CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/ru/plexora/viewer\">
@entries@  </gresource>
</gresources>
" @ONLY)

  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  add_custom_command(
    OUTPUT ${output_source}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${output_source} --generate-source
            --c-name=${identifier} --sourcedir=${PROJECT_SOURCE_DIR} ${manifest}
    DEPENDS ${manifest} ${inputs}
    COMMENT "Building the page into the executable"
    VERBATIM)
endfunction()

# Windows: an object library <target> whose objects are the files as RCDATA
# resources, numbered from 1000 in the list's order, and the table from name
# to number that shell/win/page_resources.cpp searches. Resources stay in the
# mapped image, so a file's bytes are read in place for the life of the
# process; numbers and our own table rather than resource names, because the
# system matches names without regard to case and the page's names are exact.
# Resource objects define no symbols, so a static library would never pull
# them in: link $<TARGET_OBJECTS:<target>> instead.
#   plexora_windows_page_resources(<target>)
function(plexora_windows_page_resources target)
  plexora_page_file_list(names files)
  set(resources "")
  set(table "")
  set(inputs "")
  set(number 1000)
  foreach(name file IN ZIP_LISTS names files)
    string(APPEND resources "${number} RCDATA \"${PROJECT_SOURCE_DIR}/${file}\"\n")
    string(APPEND table "    {\"${name}\", ${number}},\n")
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/${file})
    math(EXPR number "${number} + 1")
  endforeach()

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(CONFIGURE OUTPUT ${generated}/page_resources.rc CONTENT
"// The built-in page files (core/cmake/page_resources.cmake).
@resources@" @ONLY)
  file(CONFIGURE OUTPUT ${generated}/page_resource_table.cpp CONTENT
"// The built-in page files' resource numbers (core/cmake/page_resources.cmake).
#include \"shell/win/page_resources.hpp\"

namespace plexora::shell::page_resource_detail {

std::span<const PageResource> page_resources() {
    static constexpr PageResource table[] = {
@table@    };
    return table;
}

}  // namespace plexora::shell::page_resource_detail
" @ONLY)

  add_library(${target} OBJECT ${generated}/page_resources.rc ${generated}/page_resource_table.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
  plexora_warnings(${target})
  # windres has no dependency output: the resources are rebuilt when a file changes.
  set_source_files_properties(${generated}/page_resources.rc PROPERTIES OBJECT_DEPENDS "${inputs}")
endfunction()
