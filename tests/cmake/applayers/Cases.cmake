set(cases
  "clean|"
  "wrapper|app_wrapper (app/wrapper) links app_operations (app/operations), a higher layer"
  "models|app_operations (app/operations) links app_models (app/models), a higher layer"
  "device|app_device (app/device) links app_flow (app/flow), a higher layer"
  "flow|app_flow (app/flow) links app_main (app/main), a higher layer"
  "starter|app_models (app/models) links app_starter (app/starter), a higher layer"
  "peer|app_models (app/models) links app_device (app/device), a peer layer"
  "survey|app_nps (app/nps) links app_update (app/update), a peer layer"
  "startup|app_startup (app/startup) links app_help (app/help), a peer layer"
  "engine|engine (engine) links app_wrapper (app/wrapper), a higher layer"
  "unmapped|app_extra is made in ${PROBE}/app/extra, which no layer of KX_LAYERS_app holds")
