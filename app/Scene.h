#ifndef QUORVANE_APP_SCENE_H
#define QUORVANE_APP_SCENE_H

// The scene's state, on the one GLUT thread.
extern unsigned int g_textureId;
extern float g_offsetX;
extern float g_offsetY;

// One-time GL state and the scene texture; needs the window's context.
void InitScene();

// GLUT callbacks.
void Display();
void Reshape(int width, int height);
void SpecialKeys(int key, int x, int y);

// The exit hook: hands every cached texture back to the GL.
void OnExit();

// How the size line shows a texture's size: kilobytes, rounded once to
// single precision, in the stream's default notation ("0.5", "0.292969").
void PrintTextureSize(unsigned int sizeBytes);

#endif
