set(cases
  "clean|"
  "upward|base (base) links top (top), a higher layer"
  "peer|objects_one (objects) links transport (transport), a peer layer"
  "genex|transport (transport) links objects_two (objects), a peer layer"
  "cycle|link in a cycle: objects_one -> objects_two -> objects_one"
  "imported|objects_two (objects) links top (top), a higher layer"
  "objects|transport (transport) links top (top), a higher layer"
  "include|base (base) adds the include folder top (top), a higher layer"
  "include_genex|objects_two (objects) adds the include folder transport (transport), a peer layer"
  "include_lower|"
  "unmapped|top is made in ${PROBE}/top, which no layer of KX_LAYERS holds")
