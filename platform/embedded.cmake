# Included by both builds: resources/*.png and *.ui become byte arrays in a
# generated source (EmbeddedFiles).
file(GLOB BRELTO_PNG_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.png
     ${CMAKE_SOURCE_DIR}/resources/*.ui)
list(SORT BRELTO_PNG_RESOURCES)
string(REPLACE ";" "|" BRELTO_PNG_RESOURCE_ARG "${BRELTO_PNG_RESOURCES}")
set(BRELTO_EMBEDDED_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_resources.cpp)
add_custom_command(
  OUTPUT ${BRELTO_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${BRELTO_EMBEDDED_SOURCE}
          -DINPUTS=${BRELTO_PNG_RESOURCE_ARG}
          -P ${CMAKE_SOURCE_DIR}/platform/embed_resources.cmake
  DEPENDS ${BRELTO_PNG_RESOURCES} ${CMAKE_SOURCE_DIR}/platform/embed_resources.cmake
  COMMENT "Embedding resources/*.png and *.ui"
  VERBATIM)
target_sources(brelto_core PRIVATE ${BRELTO_EMBEDDED_SOURCE})
