# The layers, lowest first (see cmake/KxLayers.cmake): a target may link its
# own layer and the lines below it; the folders of one line are peers and
# never link each other. The object framework and the transport know nothing
# of each other; the engine, the client library and the plug-ins stand on
# both; the programs on top may use the client library. The layer check's
# own test reads this list too.
set(KX_LAYERS
  "."
  "framework/values"
  "platform"
  "framework/sys"
  "framework/objects transport"
  "engine client plugins"
  "tools app uiplugin"
  "tests"
  "fuzz bench")

# Inside plugins/: each plug-in (a family folder, or one connector) stands on
# what the plug-ins share and never links another plug-in; the connectors
# also share their entry.
set(KX_LAYERS_plugins
  "plugins/shared"
  "plugins/connectors/entry"
  "plugins/connectors/itunes plugins/connectors/mslpg plugins/connectors/wmp plugins/filesystem plugins/parsers plugins/wpd")

# Inside plugins/wpd/: the phone's vocabulary, its streams and gateway
# interface, what its objects know of their phone (the device's narrow side),
# the file system and the backup, the services built on the file system, the
# device that makes them all, the plug-in module.
set(KX_LAYERS_plugins_wpd
  "plugins/wpd/maps"
  "plugins/wpd/streams"
  "plugins/wpd/phone"
  "plugins/wpd/files plugins/wpd/backup"
  "plugins/wpd/contacts plugins/wpd/media"
  "plugins/wpd/bus"
  "plugins/wpd/plugin")

# Inside app/: the client wrapper, the operations on the engine, start-up's
# settings with the network side and the help window, the self-update and
# the survey, the phone's side and the views' models, the start-up helper
# that owns the threads, the GUI flow with its window, the shell that makes
# libTandrelMain.so. A folder may link its own line and the lines below.
set(KX_LAYERS_app
  "app/wrapper"
  "app/operations"
  "app/startup app/network app/help"
  "app/update app/nps"
  "app/device app/models"
  "app/starter"
  "app/flow"
  "app/main")
