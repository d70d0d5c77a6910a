// The run window's frame loop while the launcher has no screens of its own:
// it clears the window in the theme's background, polls controllers, runs
// the automation script and presents. Enter stands for the Play button,
// which the screens make the window's default control.
#include <SDL.h>
#include <SDL_opengl.h>

#include "launcher/model.h"

extern "C" int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  if (!platform || !model) return 0;
  launcher_debug_init();
  LauncherGamepadInfo pads[8];
  while (model->action == 0 && !platform->closed) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        platform->closed = 1;
      } else if (e.type == SDL_KEYDOWN && (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) &&
                 model->action == 0 && launcher_model_can_launch(model)) {
        model->action = 1;
      }
    }
    launcher_input_poll(pads, 8, model->motion_offered);
    launcher_platform_refresh_metrics(platform);
    glViewport(0, 0, platform->drawable_w, platform->drawable_h);
    const LauncherRgba bg = theme ? theme->window_bg : LauncherRgba{0, 0, 0, 1};
    glClearColor(bg.r, bg.g, bg.b, bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    launcher_debug_step(platform, model);
    launcher_platform_present(platform);
  }
  return model->action;
}
