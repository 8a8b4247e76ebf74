set(cases
  "clean|"
  "plugin|plugins_wpd_plugin (plugins/wpd/plugin) links plugins_filesystem (plugins/filesystem), a peer layer"
  "connector|plugins_connectors_wmp (plugins/connectors/wmp) links plugins_connectors_itunes (plugins/connectors/itunes), a peer layer"
  "entry|plugins_connectors_entry (plugins/connectors/entry) links plugins_connectors_wmp (plugins/connectors/wmp), a higher layer"
  "shared|plugins_shared (plugins/shared) links plugins_wpd_plugin (plugins/wpd/plugin), a higher layer"
  "engine|engine (engine) links plugins_shared (plugins/shared), a peer layer"
  "down|plugins_shared (plugins/shared) links engine (engine), a peer layer"
  "unmapped|plugins_extra is made in ${PROBE}/plugins/extra, which no layer of KX_LAYERS_plugins holds"
  "wpdup|plugins_wpd_files (plugins/wpd/files) links plugins_wpd_bus (plugins/wpd/bus), a higher layer"
  "wpdnarrow|plugins_wpd_phone (plugins/wpd/phone) links plugins_wpd_backup (plugins/wpd/backup), a higher layer"
  "wpdpeer|plugins_wpd_media (plugins/wpd/media) links plugins_wpd_contacts (plugins/wpd/contacts), a peer layer"
  "wpdmodule|plugins_wpd_contacts (plugins/wpd/contacts) links plugins_wpd_plugin (plugins/wpd/plugin), a higher layer"
  "wpdloose|plugins_wpd_loose is made in ${PROBE}/plugins/wpd, which no layer of KX_LAYERS_plugins_wpd holds")
