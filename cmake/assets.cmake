# Chart scripts come from npm (package-lock.json pins them); nothing third-party is committed. Only files are
# copied out of the fetched packages, so none of their install scripts is run.
find_program(NPM_PROGRAM npm REQUIRED)
set(VELTORA_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
add_custom_command(
  OUTPUT ${VELTORA_NODE_MODULES}/.package-lock.json
  COMMAND ${NPM_PROGRAM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  DEPENDS ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/assets/npm-empty/package.json
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Fetching chart scripts with npm ci")
add_custom_target(veltora_chart_scripts ALL DEPENDS ${VELTORA_NODE_MODULES}/.package-lock.json)

set(VELTORA_DIST veltora/plotvane/render/frontend/dist)
install(FILES
  ${VELTORA_NODE_MODULES}/echarts/dist/echarts.min.js
  ${VELTORA_NODE_MODULES}/echarts-gl/dist/echarts-gl.min.js
  ${VELTORA_NODE_MODULES}/echarts-wordcloud/dist/echarts-wordcloud.min.js
  ${VELTORA_NODE_MODULES}/dat.gui/build/dat.gui.min.js
  DESTINATION ${VELTORA_DIST}/js)
install(FILES ${CMAKE_SOURCE_DIR}/assets/popup_icon.png DESTINATION ${VELTORA_DIST}/static)

# The package initialisers (the only Python files).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/veltora/ DESTINATION veltora FILES_MATCHING PATTERN "*.py")
