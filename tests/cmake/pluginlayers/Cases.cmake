set(cases
  "clean|"
  "plugin|plugins_wpd (plugins/wpd) links plugins_filesystem (plugins/filesystem), a peer layer"
  "connector|plugins_connectors_wmp (plugins/connectors/wmp) links plugins_connectors_itunes (plugins/connectors/itunes), a peer layer"
  "entry|plugins_connectors_entry (plugins/connectors/entry) links plugins_connectors_wmp (plugins/connectors/wmp), a higher layer"
  "shared|plugins_shared (plugins/shared) links plugins_wpd (plugins/wpd), a higher layer"
  "engine|engine (engine) links plugins_shared (plugins/shared), a peer layer"
  "down|plugins_shared (plugins/shared) links engine (engine), a peer layer"
  "unmapped|plugins_extra is made in ${PROBE}/plugins/extra, which no layer of KX_LAYERS_plugins holds")
