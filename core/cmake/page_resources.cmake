# The page, the viewer library, the bridge script and the icon, compiled into
# the executable as one GResource bundle (zlib-compressed).
#   plexora_page_resources(<output .c> <C identifier>)
function(plexora_page_resources output_source identifier)
  set(viewer_dir ${PROJECT_SOURCE_DIR}/node_modules/openseadragon/build/openseadragon)
  if(NOT EXISTS ${viewer_dir}/openseadragon.min.js)
    message(FATAL_ERROR "The viewer library is missing: run scripts/setup.sh (it runs npm ci).")
  endif()

  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
  file(GLOB viewer_images CONFIGURE_DEPENDS RELATIVE ${viewer_dir} ${viewer_dir}/images/*.png)

  set(entries "")
  set(inputs "")
  macro(add_entry alias file)
    string(APPEND entries "    <file alias=\"${alias}\" compressed=\"true\">${file}</file>\n")
    list(APPEND inputs ${PROJECT_SOURCE_DIR}/${file})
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
