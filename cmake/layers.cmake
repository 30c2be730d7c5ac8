# The layers and what each may use, read from the README's table (the block
# fenced as "layers"): the one place that table is written. kestra_layer(X)
# gives the library kestra_X an include root of its own, in which only X/
# resolves, and links it PRIVATE to the layers its row names: what they use
# in turn is not passed on, so a source of X sees the headers of exactly the
# layers the table allows it, and any other include fails to compile.

file(READ ${CMAKE_SOURCE_DIR}/README.md kestra_readme)
string(REGEX MATCH "```layers\n[^`]*```" kestra_table "${kestra_readme}")
string(REGEX MATCHALL "\n[a-z]+/ +[^\n]*" kestra_rows "${kestra_table}")
set(KESTRA_LAYERS "")
foreach(row IN LISTS kestra_rows)
  string(REGEX MATCH "^\n([a-z]+)/ +(.*)$" kestra_row "${row}")
  set(kestra_layer ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "[a-z]+/" kestra_uses "${CMAKE_MATCH_2}")
  list(TRANSFORM kestra_uses REPLACE "/$" "")
  list(APPEND KESTRA_LAYERS ${kestra_layer})
  set(KESTRA_USES_${kestra_layer} ${kestra_uses})
endforeach()
if(NOT KESTRA_LAYERS)
  message(FATAL_ERROR "README.md holds no layers table")
endif()

# The include root of layer: a directory of the build whose one entry is a
# link to the layer's folder, so that "layer/x.h" resolves and nothing else.
function(kestra_layer_root layer out)
  set(root ${CMAKE_BINARY_DIR}/layer-roots/${layer})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${layer})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# target: a library of layer, or a target that stands for one of its
# sources (the probe): it sees the layer's own headers and those of the
# layers the table lets it use.
function(kestra_layer_uses target layer)
  if(NOT layer IN_LIST KESTRA_LAYERS)
    message(FATAL_ERROR "${layer}/ is no layer of the README's table")
  endif()
  foreach(use IN LISTS KESTRA_USES_${layer})
    target_link_libraries(${target} PRIVATE kestra_${use})
  endforeach()
endfunction()

function(kestra_layer layer)
  kestra_layer_root(${layer} root)
  target_include_directories(kestra_${layer} PUBLIC ${root})
  kestra_layer_uses(kestra_${layer} ${layer})
endfunction()
