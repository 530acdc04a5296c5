/*
 * Opens a borderless SDL window and clears it to one colour, either once, to time the first frame,
 * or about every 40 ms until the process is ended; also reads the process's own CPU clock.
 */
#include <SDL2/SDL.h>

#include <time.h>

#include <cstdio>

#include "bench/window_bench_platform.h"

int runPlainWindow(std::int64_t spawnedAt, int width, int height) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window =
        SDL_CreateWindow("reference", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_BORDERLESS);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) return 1;
    for (;;) {
        SDL_Event event;
        // Events are taken off the queue and dropped, so a quit request does not end the loop
        // either.
        while (SDL_PollEvent(&event) != 0) {
        }
        SDL_SetRenderDrawColor(renderer, 20, 40, 80, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        if (spawnedAt != 0) {
            std::printf("%.3f\n", millisecondsSince(spawnedAt));
            std::fflush(stdout);
            break;
        }
        SDL_Delay(40);
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

double ownProcessorSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}
