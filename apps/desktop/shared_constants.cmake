# The names the program shares with its web interface (shared_constants.json) as C++ constants in
# <shared_constants_dir>/shared_constants.hpp.
include(${PROJECT_SOURCE_DIR}/cmake/shared_constants.cmake)
set(shared_constants_json ${CMAKE_CURRENT_LIST_DIR}/shared_constants.json)
set(shared_constants_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/shared_constants)
varnello_read_shared_file(shared_constants_text ${shared_constants_json})

set(ipc_commands "")
varnello_scalar_constants(ipc_commands "${shared_constants_text}" ipcCommands)
varnello_value_list(ipc_commands "${shared_constants_text}" ipcCommands all)
set(events "")
varnello_scalar_constants(events "${shared_constants_text}" events)
set(window_labels "")
varnello_scalar_constants(window_labels "${shared_constants_text}" windowLabels)
# The glob patterns that match every window label (the main window's, and each prefix's
# windows), sorted.
set(window_patterns "")
foreach(label main chartPrefix panelPrefix)
  string(JSON value GET "${shared_constants_text}" windowLabels ${label})
  if(label MATCHES "Prefix$")
    string(APPEND value "*")
  endif()
  varnello_string_literal(value "${value}")
  list(APPEND window_patterns "${value}")
endforeach()
list(SORT window_patterns)
varnello_append_array(window_labels std::string_view patterns "${window_patterns}")
set(panels "")
varnello_record_list(panels "${shared_constants_text}" panels Panel all title width height)

varnello_constants_header(${shared_constants_dir}/shared_constants.hpp ${shared_constants_json} varnello::desktop "\
// The IPC commands of the program, by name; `all` lists every one.
namespace ipc_commands {
${ipc_commands}}  // namespace ipc_commands

// The events the program sends to pages.
namespace events {
${events}}  // namespace events

// The label of the main window and the beginnings of the chart and panel windows' labels;
// `patterns` are the glob patterns that match every window's label, sorted.
namespace window_labels {
${window_labels}}  // namespace window_labels

// The panels a window can show: the id, and the title and size its window opens with.
namespace panels {
struct Panel {
  std::string_view id;
  std::string_view title;
  int width;
  int height;
};
${panels}}  // namespace panels
")
