/*
 * Turns a display option into one generated shader program per view, feeds it picture textures and
 * draws each view as a textured quad. BuildProgram() fills slots_ (GL names, uniform locations,
 * dirty flags) and views_ (rectangle, angles, animation), two lists that share the view number as
 * index. Setters change the stored values and raise a dirty flag; draw() advances the animations,
 * sends the flagged uniforms, binds the textures and draws. A format subclass supplies the
 * sampling code and the plane uploads, here three I420 planes. Building, uploading and drawing all
 * make GL calls, so they need the context current.
 */
#include "media/render/gl_program.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "media/formats/frame_convert.h"
#include "media/frame/frame.h"
#include "media/render/gl_blur_shader.h"
#include "media/render/gl_shader_utils.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace vmedia::render {

namespace {

constexpr std::string_view kTag = "GLProgram";
// Zero or less means no override: uploadFrameBase() then asks the driver for its limit.
std::atomic<int> gMaxTextureSizeOverride{0};

// Positions pass through untransformed, so the vertices of a view must already be in clip space,
// -1 to 1. The buffers hold two floats per vertex; GL fills in z 0 and w 1.
constexpr const char* kVertexShader =
    "#version 100\nprecision highp float;\n"
    "attribute vec4 vPosition;\nattribute vec2 vTexCoords;\nvarying vec2 tc;\nvoid main() {\n"
    "gl_Position = vPosition;\ntc = vTexCoords;\n}\n";

// Row 0 of the picture is texture y 0, so the bottom-left corner of a quad
// takes texture (0, 1) for an upright picture.
constexpr float kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};

// BT.601 YCbCr to RGB, column-major as glUniformMatrix3fv takes it, with
// the offset taken off the sampled (Y, Cb - 0.5, Cr - 0.5) first. Studio
// range stretches Y 16-235 and C 16-240 over the whole of 0-255; without
// that, black shows grey and every colour washed out.
struct YuvConversion {
  // Three columns of three: what Y, Cb and Cr each add to red, green and blue.
  float matrix[9];
  float offset[3];
};

// Derives the matrix from the luma weights instead of listing constants. Full range gives the
// familiar 1.402 for Cr in red and 1.772 for Cb in blue; studio range raises the first to about
// 1.596. Studio white, Y 235, becomes (235 - 16) / 255 * 255 / 219 = 1.0, and black, Y 16, becomes
// 0.
YuvConversion yuvConversion(bool fullRange) {
  constexpr double kKr = 0.299;
  constexpr double kKb = 0.114;
  constexpr double kKg = 1 - kKr - kKb;
  const double ys = fullRange ? 1.0 : 255.0 / 219.0;
  const double cs = fullRange ? 1.0 : 255.0 / 224.0;
  const double rv = 2 * (1 - kKr) * cs;
  const double bu = 2 * (1 - kKb) * cs;
  // Green has no difference signal of its own. It is solved from Y = Kr R + Kg G + Kb B, hence the
  // division by kKg and the minus signs: about -0.344 for Cb and -0.714 for Cr in full range.
  const double gu = -2 * (1 - kKb) * kKb / kKg * cs;
  const double gv = -2 * (1 - kKr) * kKr / kKg * cs;
  // Chroma is centred on 128, half a level above the 0.5 the sampling takes off.
  const float chroma = static_cast<float>(128.0 / 255.0 - 0.5);
  YuvConversion c{};
  // Listed column by column: Y adds equally to all three colours, Cb adds nothing to red and Cr
  // nothing to blue.
  const double columns[9] = {ys, ys, ys, 0, gu, bu, rv, gv, 0};
  for (int i = 0; i < 9; ++i) c.matrix[i] = static_cast<float>(columns[i]);
  c.offset[0] = fullRange ? 0.0f : static_cast<float>(16.0 / 255.0);
  // A neutral chroma byte of 128 samples as 0.50196. The shader takes off 0.5 and this offset the
  // remaining 0.00196, so grey stays exactly grey.
  c.offset[1] = chroma;
  c.offset[2] = chroma;
  return c;
}

// Halves and rounds down to an even number, so that the half-size chroma planes come out whole:
// 1920 gives 960, 1918 gives 958. Anything from 0 to 3 gives 0, which uploadFrameBase() turns into
// a refused frame.
int evenHalf(int n) {
  int half = n / 2;
  return half - (half & 1);
}

}  // namespace

void GLProgram::setMaxTextureSizeForTest(int size) { gMaxTextureSizeOverride.store(size); }

// Makes no glDelete call for programs and vertex buffers, so it does not rely on a current context
// for them. To have those names freed, release(true) must run earlier, with the context current.
GLProgram::~GLProgram() {
  release(false);
  blurShader_.reset();
}

// Null for a view that does not exist. The pointer leads into slots_, so the next BuildProgram()
// with an option, or release(), invalidates it.
const GLProgram::ProgramSlot* GLProgram::slot(int view) const {
  return view >= 0 && view < programCount() ? &slots_[static_cast<size_t>(view)] : nullptr;
}

const GLZoom* GLProgram::zoom(int view) const {
  return view >= 0 && view < static_cast<int>(views_.size()) ? &views_[static_cast<size_t>(view)] : nullptr;
}

// Writes the shader for one view. The coordinate starts at a point of the view and is carried back
// to a point of the picture: flips, turn, dewarp, projection, crop, then sampling. The order of
// the pieces matters twice over: GLSL needs functions declared before main() uses them, and each
// mapping expects the coordinate the one before it produced.
std::string GLProgram::buildFragmentShader(const GLDisplayOption& option, int view) const {
  const int mode = option.displayMode;
  std::string text = "#version 100\nprecision highp float;\n";
  text +=
      "varying vec2 tc;\nuniform float texLeft;\nuniform float texWidth;\nuniform float texTop;\n"
      "uniform float texHeight;\nuniform vec4 vBackgroundColor;\n";
  text += "uniform mat3 yuvToRgb;\nuniform vec3 yuvOffset;\n";
  text += textureUniformDeclarations();
  text += modeUniformDeclarations(mode);
  if (option.mask) text += "uniform sampler2D tex_mask;\nuniform sampler2D tex_blur;\n";
  // Stays empty without a dewarp and also when the coefficients are refused. The later tests look
  // at this string and not at option.dewarp, so a call to a function that was not written cannot
  // slip in.
  std::string dewarp;
  if (option.dewarp) {
    dewarp = dewarpFunction(option.dewarpParams);
    if (dewarp.empty()) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] dewarp coefficients are not finite: no dewarp\n",
                      static_cast<const void*>(this));
    } else {
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] length of dewarp function = %d\n", static_cast<const void*>(this),
                      static_cast<int>(dewarp.size()));
    }
    text += dewarp;
  }
  text += modeFunctions(mode, view);
  text += "void main(){\nvec3 yuv;\nvec3 rgb;\nvec2 tc0 = tc;\n";
  // The flips come before the turn on the way from view to picture, so the viewer sees the already
  // turned picture mirrored, not the mirrored picture turned.
  if (option.flipVertical) text += "tc0.y = 1.0 - tc0.y;\n";
  if (option.flipHorizontal) text += "tc0.x = 1.0 - tc0.x;\n";
  switch (option.rotation) {
    case 1:
      // A quarter turn counter-clockwise: the top-left corner of the view, (0, 0), reads the
      // picture at (1, 0), its top-right corner.
      text += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.y;tc0.y = tmp.x;\n";
      break;
    case 2:
      text += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.x;tc0.y = 1.0 - tmp.y;\n";
      break;
    case 3:
      // A quarter turn clockwise: the top-left corner of the view, (0, 0), reads the picture at
      // (0, 1), its bottom-left corner.
      text += "vec2 tmp = tc0;tc0.x = tmp.y;tc0.y = 1.0 - tmp.x;\n";
      break;
    default:
      break;
  }
  if (!dewarp.empty()) text += "tc0 = dewarp(tc0);\n";
  text += modeCallLine(mode);
  if (option.mask) {
    // Whether the circle test is in the shader is settled here, at build time. A later
    // setDisplayInfo() changes it only with the next build.
    const auto* fishEye = dynamic_cast<const FishEyeDisplayInfo*>(displayInfo_.get());
    if (fishEye != nullptr && displayInfo_->type == 1 && fishEye->bCircle) {
      // Outside the lens circle there is nothing to hide.
      text +=
          "bool needBlur = true;\nif (sqrt((tc0.x - 0.5)*(tc0.x - 0.5) + (tc0.y - 0.5)*(tc0.y - 0.5)) > 0.5) {\n"
          "needBlur = false;\n}\n";
    } else {
      text += "bool needBlur = true;\n";
    }
  }
  // The crop comes after the projection and the circle test, which both work on 0 to 1 across the
  // shown part. With texLeft 0 and texWidth 0.9375, x 1 reads the texture at 0.9375, so the
  // columns to the right of that stay unseen.
  text += "tc0.x = tc0.x * texWidth + texLeft;\ntc0.y = tc0.y * texHeight + texTop;\n";
  text += textureSampling();
  if (option.mask) {
    // Mask and blur are read at the same coordinate as the picture, so both stretch over the whole
    // picture texture whatever their own size. A sampled mask byte of 128 passes the test and 127
    // does not. The blur is already RGB and skips the colour matrix.
    text +=
        "if (needBlur && texture2D(tex_mask, tc0).x > 0.5)\nrgb = texture2D(tex_blur, tc0).rgb;\nelse \n"
        "rgb = yuvToRgb*(yuv - yuvOffset);\n";
  } else {
    text += "rgb = yuvToRgb*(yuv - yuvOffset);\n";
  }
  // Only a mode's projection or the dewarp can move a point off the
  // picture: flips, turns and the crop keep it inside. The test costs a
  // software rasterizer a good share of each pixel, so a plain picture
  // goes without it.
  if (mode != 0 || !dewarp.empty()) {
    text +=
        "if (tc0.x < 0.0 || tc0.y < 0.0 || tc0.x > 1.0 || tc0.y > 1.0)\ngl_FragColor = vBackgroundColor;\n"
        "else \ngl_FragColor = vec4(rgb, 1.0);\n}\n";
  } else {
    // Nothing reads vBackgroundColor in this variant, so the GLSL compiler may drop it and its
    // location may be -1, which sendUniforms() allows for. Around the quad the background still
    // shows, from the glClear in draw().
    text += "gl_FragColor = vec4(rgb, 1.0);\n}\n";
  }
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] length of fragment shader = %d\n", static_cast<const void*>(this),
                  static_cast<int>(text.size()));
  return text;
}

// Overwrites the slot without deleting the program it named. Callers therefore come here only
// after release(true) has deleted the old programs or after the context that held them is gone.
// slots_ must already have an entry for the view.
bool GLProgram::InitProgram(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  s = ProgramSlot{};
  std::string fragment = buildFragmentShader(option_, view);
  s.handle = gl::createProgram(kVertexShader, fragment.c_str());
  vutil::logPrint(vutil::kLogDebug, kTag, "[%p] ProgramHandle[%d] = %u\n", static_cast<void*>(this), view, s.handle);
  if (s.handle == 0) return false;
  // Each mode declares only some of these uniforms. One that the shader lacks is expected as -1,
  // and sendUniforms() and bindTextures() pass over it.
  s.texLeft = gl::uniformLocation(s.handle, "texLeft");
  s.texWidth = gl::uniformLocation(s.handle, "texWidth");
  s.texTop = gl::uniformLocation(s.handle, "texTop");
  s.texHeight = gl::uniformLocation(s.handle, "texHeight");
  s.position = gl::attributeLocation(s.handle, "vPosition");
  s.texCoords = gl::attributeLocation(s.handle, "vTexCoords");
  s.backgroundColor = gl::uniformLocation(s.handle, "vBackgroundColor");
  s.heightOverWidthOfScreen = gl::uniformLocation(s.handle, "heightOverWidthOfScreen");
  s.heightOverWidthOfVideo = gl::uniformLocation(s.handle, "heightOverWidthOfVideo");
  s.fAngle = gl::uniformLocation(s.handle, "fAngle");
  s.unfoldPara = gl::uniformLocation(s.handle, "unfoldPara");
  s.alpha = gl::uniformLocation(s.handle, "alpha");
  s.beta = gl::uniformLocation(s.handle, "beta");
  s.sizeOverPointZ = gl::uniformLocation(s.handle, "sizeOverPointZ");
  s.viewPointZ = gl::uniformLocation(s.handle, "viewPointZ");
  s.projMode = gl::uniformLocation(s.handle, "projMode");
  s.coefficient = gl::uniformLocation(s.handle, "coefficient");
  s.texMask = gl::uniformLocation(s.handle, "tex_mask");
  s.texBlur = gl::uniformLocation(s.handle, "tex_blur");
  s.yuvToRgb = gl::uniformLocation(s.handle, "yuvToRgb");
  s.yuvOffset = gl::uniformLocation(s.handle, "yuvOffset");
  locateTextureUniforms(view);
  return true;
}

// Works in two ways. With a null option it makes new programs for the current mode after a lost
// context and keeps the views as they are. With an option it replaces programs and views, then
// starts them from viewState or from the defaults of the mode. Returns 0, or -1 for an unknown
// mode or a shader that did not build.
int GLProgram::BuildProgram(const GLDisplayOption* option, const uint8_t* viewState, int viewStateLength) {
  if (option == nullptr) {
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] BuildProgram without new option\n", static_cast<void*>(this));
    // Zeroes the old GL names before anything is built, so that draw() makes new buffers rather
    // than binding names from the lost context.
    resetGlState();
    for (int view = 0; view < programCount(); ++view) {
      if (!InitProgram(view)) {
        vutil::logPrint(vutil::kLogError, kTag, "[%p] InitProgram failed\n", static_cast<void*>(this));
        return -1;
      }
      if (views_[static_cast<size_t>(view)].hasQuad) updateViewGeometry(view);
    }
    return 0;
  }
  // Tested before release(), so a bad mode leaves the running program untouched.
  if (!isDisplayMode(option->displayMode)) {
    vutil::logPrint(vutil::kLogError, kTag, "[%p] display mode %d does not exist\n", static_cast<void*>(this),
                    option->displayMode);
    return -1;
  }
  // Read before release(), which puts option_ back to its defaults.
  const int last = option_.displayMode;
  const bool hasState = viewState != nullptr && viewStateLength > 0;
  GLDisplayOption chosen = *option;
  int pending = -1;
  // A panorama folds back before the wall view is built: its program stays
  // until the fold ends.
  if ((last == 4 || last == 9) && chosen.displayMode == 8 && !hasState) {
    chosen.displayMode = last;
    pending = 8;
  }
  release(true);
  option_ = chosen;
  const int count = viewCountForMode(option_.displayMode);
  // slots_ and views_ must have the same length, since one view number indexes both without
  // further checks.
  slots_.assign(static_cast<size_t>(count), ProgramSlot{});
  views_.clear();
  // Resizing from empty gives every view its default values, with nothing left over from the
  // previous mode. restoreViewState() needs the views to exist and option_ to hold the new mode.
  views_.resize(static_cast<size_t>(count));
  // A state of another mode restores nothing, and the views then start as
  // a build without a state would leave them (not all zero).
  const bool restored = hasState && restoreViewState(viewState, viewStateLength);
  // Has its place between release(), which zeroed heightOverWidthOfVideo_, and the loop below,
  // which hands that ratio to the transitions.
  updateTailor();
  // Runs after the restore, so in modes 4 and 6 to 9 the projection that suits the current lens
  // replaces the one in the saved state.
  applyProjModeDefaults();
  const int mode = option_.displayMode;
  for (int view = 0; view < count; ++view) {
    // The failed view keeps handle 0, which draw() skips; views built before it keep their
    // programs.
    if (!InitProgram(view)) return -1;
    GLZoom& v = views_[static_cast<size_t>(view)];
    // InitProgram() has just put a new slot in place, so a flag raised by applyProjModeDefaults()
    // is gone. The values are set and flagged again, for restored views too.
    if (mode >= 6 && mode <= 8) {
      v.winPlaneProjMode = winPlaneProjModeDefault_;
      v.coefficient = winPlaneCoefficientDefault_;
      flagWinPlane(view);
    }
    // A restored view already has its angles and unfold state; the defaults below would overwrite
    // them.
    if (restored) continue;
    switch (mode) {
      case 3:
        v.unfoldPara = 0;
        break;
      case 4:
      case 9: {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Program[%d], iLastDisplayMode = %d, iTargetDisplayMode = %d\n",
                        static_cast<void*>(this), view, last, pending);
        // The aspect ratio of the unfolded panorama. The transitions below run between it and the
        // ratio of the plain picture.
        const float panorama = mode == 4 ? longitudeUnfoldRatio() : latitudeUnfoldRatio();
        if (last == 8) {
          // Coming from the wall view the picture starts folded, at 0, and the transition unfolds
          // it to 1.
          v.unfoldPara = 0;
          startTransition(view, std::make_unique<TransitionAnimationUnfold>(0.0f, 1.0f, heightOverWidthOfVideo_,
                                                                            panorama, this, view));
          // The rectangle from (-1, -1), 2 wide and 2 high, is the whole viewport in clip space.
          // It is fitted to the picture's own ratio, the one the transition starts from.
          setViewRect(view, -1, -1, 2, 2, heightOverWidthOfVideo_, 0, 1);
        } else {
          v.unfoldPara = 1;
          if (pending == 8) {
            // The same transition backwards, 1 to 0 with the two ratios swapped. The target mode
            // stored in it is what makes stepViews() build mode 8 at the end.
            auto fold =
                std::make_unique<TransitionAnimationUnfold>(1.0f, 0.0f, panorama, heightOverWidthOfVideo_, this, view);
            fold->setTargetMode(8);
            startTransition(view, std::move(fold));
          }
        }
        slots_[static_cast<size_t>(view)].unfoldDirty = true;
        break;
      }
      case 6:
        v.alpha = defaultWinPlaneAlpha();
        // Spreads the four views evenly round the circle, a quarter turn apart: 0, 1.57, 3.14 and
        // 4.71 radians.
        v.beta = static_cast<float>(view) * 3.1415926f / 2;
        v.sizeOverPointZ = 0.8f;
        v.viewPointZ = 0.4f;
        flagWinPlane(view);
        break;
      case 7:
      case 8:
        v.alpha = 0;
        v.beta = 0;
        v.sizeOverPointZ = 2.0f;
        v.viewPointZ = 1.0f;
        flagWinPlane(view);
        break;
      default:
        break;
    }
  }
  return 0;
}

// Destroys a transition that is still running on the view; the new one takes its place.
void GLProgram::startTransition(int view, std::unique_ptr<TransitionAnimation> transition) {
  views_[static_cast<size_t>(view)].transition = std::move(transition);
  // The first draw with it starts the clock afresh, so no time spent before
  // it counts.
  lastDrawTime_ = -1;
}

// With true it deletes programs and vertex buffers and needs their context current; with false it
// only forgets the names. Either way option_, slots_ and views_ are empty or default afterwards.
// Textures, frame size, colour range and display info stay, so BuildProgram() can change the mode
// without a new frame being uploaded.
void GLProgram::release(bool deleteGlObjects) {
  if (deleteGlObjects) {
    for (auto& s : slots_) gl::deleteProgram(s.handle);
    for (auto& v : views_) {
      if (v.vertexBuffer != 0) glDeleteBuffers(1, &v.vertexBuffer);
      if (v.texCoordBuffer != 0) glDeleteBuffers(1, &v.texCoordBuffer);
    }
  }
  // The boxes are told to forget their GL names first, because the reset() that follows destroys
  // them at a time when no context may be current.
  if (boxModel_ && !deleteGlObjects) boxModel_->forgetGlObjects();
  boxModel_.reset();
  slots_.clear();
  views_.clear();
  option_ = GLDisplayOption{};
  viewAlone_ = -1;
  lastDrawTime_ = -1;
  heightOverWidthOfVideo_ = 0;
}

// For a context that no longer exists: names are zeroed, not deleted, since the same numbers may
// belong to other objects in a new context. Rectangles and angles in views_ stay, which lets
// BuildProgram() without an option bring the same picture back.
void GLProgram::resetGlState() {
  for (auto& v : views_) {
    v.vertexBuffer = 0;
    v.texCoordBuffer = 0;
  }
  maskTexture_ = 0;
  blurTexture_ = 0;
  hasFrame_ = false;
  // Its names died with the context; only the object goes.
  blurShader_.reset();
}

// Uploads the mask, blurs blurSource on the GPU, then uploads the frame itself. If the option has
// no mask or one of the two images is empty, only the frame is uploaded, and a mask and blur from
// an earlier call stay in use.
void GLProgram::uploadFrameWithMask(int width, int height, int stride, const uint8_t* const planes[3],
                                    const GLImage& mask, const GLImage& blurSource) {
  const bool images = mask.data != nullptr && mask.width > 0 && mask.height > 0 && blurSource.data != nullptr &&
                      blurSource.width > 0 && blurSource.height > 0;
  if (option_.mask && images) {
    // A texture lent by useExternalTextures() is not written into; a new one is made in its place.
    if (maskTexture_ == 0 || maskExternal_) {
      glGenTextures(1, &maskTexture_);
      gl::checkGlError("glGenTextures for mask");
      maskExternal_ = false;
      vutil::logPrint(vutil::kLogDebug, kTag, "maskTexture_ = %u\n", maskTexture_);
    }
    glBindTexture(GL_TEXTURE_2D, maskTexture_);
    // Mask rows are tightly packed. With GL's default alignment of 4, a mask 5 pixels wide would
    // be read in steps of 8 bytes and come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, mask.width, mask.height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, mask.data);
    gl::setTexture2DefaultParameters();
    // The filter is made once and kept for later frames. If init() fails it is thrown away, so the
    // next masked frame tries again.
    if (!blurShader_ && contextIsEs3()) {
      blurShader_ = std::make_unique<BoxBlurShader>(1, 2, 0.07f);
      if (!blurShader_->init()) {
        blurShader_->release();
        blurShader_.reset();
      }
    }
    if (blurShader_) {
      blurShader_->setSize(blurSource.width, blurSource.height);
      blurShader_->blurImage(blurSource.width, blurSource.height, blurSource.data, false);
      // The filter's own texture: shown, never deleted here.
      blurTexture_ = blurShader_->resultTexture();
      blurExternal_ = true;
    } else if (!blurUnavailableLogged_) {
      vutil::logPrint(vutil::kLogError, kTag, "[%p] blur needs OpenGL ES 3.0: masked areas are not blurred\n",
                      static_cast<void*>(this));
      blurUnavailableLogged_ = true;
    }
    // The blur renders into a target of its own. draw() sets neither viewport nor framebuffer, so
    // both are put back here.
    glViewport(0, 0, viewportWidth_, viewportHeight_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  }
  uploadFrame(width, height, stride, planes);
}

// Borrows the caller's textures; the external flags keep later uploads from writing into them. If
// maskTexture or blurTexture is 0, bindTextures() shows the picture without a mask. The base class
// ignores the plane names, which the format subclass stores.
void GLProgram::useExternalTextures(int width, int height, int stride, const uint32_t* /*planeTextures*/,
                                    uint32_t maskTexture, uint32_t blurTexture) {
  maskTexture_ = maskTexture;
  blurTexture_ = blurTexture;
  maskExternal_ = blurExternal_ = true;
  hasFrame_ = true;
  if (width != frameWidth_ || height != frameHeight_ || stride != frameStride_) {
    frameWidth_ = width;
    frameHeight_ = height;
    frameStride_ = stride;
    updateTailor();
  }
}

// Null is ignored and the previous info stays. Fisheye info of type 1 also picks the projection
// defaults: mode 0 with coefficient 1 for a full circle, mode 4 with 0.5 otherwise. Other info
// leaves the defaults as they were.
void GLProgram::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
  if (!info) return;
  if (info->type == 1) {
    if (const auto* fishEye = dynamic_cast<const FishEyeDisplayInfo*>(info.get())) {
      if (!fishEye->bCircle) {
        vutil::logPrint(vutil::kLogDebug, kTag,
                        "[%p] winPlaneCoefficientDefault_ to be set EquiDistanceAndStereoGraphic\n",
                        static_cast<void*>(this));
        winPlaneProjModeDefault_ = 4;
        winPlaneCoefficientDefault_ = 0.5f;
      } else {
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] winPlaneCoefficientDefault_ to be set EquiDistance\n",
                        static_cast<void*>(this));
        winPlaneProjModeDefault_ = 0;
        winPlaneCoefficientDefault_ = 1.0f;
      }
    }
  }
  displayInfo_ = std::move(info);
  // Views that already exist take the new projection at once. Their alpha is left alone:
  // defaultWinPlaneAlpha() is consulted only when mode 6 is built.
  if (!views_.empty()) applyProjModeDefaults();
}

void GLProgram::applyProjModeDefaults() {
  const int mode = option_.displayMode;
  if (mode != 4 && !(mode >= 6 && mode <= 9)) return;
  for (int view = 0; view < static_cast<int>(views_.size()); ++view) {
    vutil::logPrint(vutil::kLogDebug, kTag,
                    "[%p] pGLZoome[%d].winPlaneProjMode to be set winPlaneProjModeDefault_(%d)\n",
                    static_cast<void*>(this), view, winPlaneProjModeDefault_);
    views_[static_cast<size_t>(view)].winPlaneProjMode = winPlaneProjModeDefault_;
    views_[static_cast<size_t>(view)].coefficient = winPlaneCoefficientDefault_;
    flagWinPlane(view);
  }
}

// Without display info the cast of a null pointer gives null, and the answer is -0.9.
float GLProgram::defaultWinPlaneAlpha() const {
  const auto* fishEye = dynamic_cast<const FishEyeDisplayInfo*>(displayInfo_.get());
  return fishEye != nullptr && fishEye->type == 1 && !fishEye->bCircle ? -0.5f : -0.9f;
}

// Only the low byte counts: 256 switches cruising off, 257 on. Switching on resets the clock, so
// the first draw moves nothing and time spent standing still does not turn into a jump.
void GLProgram::setCruise(int value) {
  cruise_ = (value & 0xff) != 0;
  if (cruise_) {
    lastDrawTime_ = -1;
    cruiseDirection_ = 1;
  }
}

// The room saveViewState() needs in the current mode; 0 before a build. The size depends on the
// mode, so it must be asked for again after a change of mode.
int GLProgram::viewStateSize() const { return views_.empty() ? 0 : render::viewStateSize(option_.displayMode); }

int GLProgram::saveViewState(int capacity, uint8_t* buffer) const {
  return render::saveViewState(option_.displayMode, views_, buffer, capacity);
}

bool GLProgram::restoreViewState(const uint8_t* data, int length) {
  return render::restoreViewState(option_.displayMode, views_, data, length);
}

void GLProgram::setUnfoldPara(int view, float value) {
  if (view < 0 || view >= static_cast<int>(views_.size())) return;
  views_[static_cast<size_t>(view)].unfoldPara = std::clamp(value, 0.0f, 1.0f);
  slots_[static_cast<size_t>(view)].unfoldDirty = true;
}

void GLProgram::setWinPlaneView(int view, float alpha, float beta, float viewPointZ) {
  if (view < 0 || view >= static_cast<int>(views_.size())) return;
  GLZoom& v = views_[static_cast<size_t>(view)];
  v.alpha = alpha;
  v.beta = beta;
  // Scales the size along with the distance, so their ratio, and with it the angle of view, stays
  // the same. From size 0.8 at distance 0.4, a new distance of 0.6 gives 0.8 * 0.6 / 0.4 = 1.2.
  // The test avoids dividing by a distance of 0.
  if (v.viewPointZ != 0) v.sizeOverPointZ *= viewPointZ / v.viewPointZ;
  v.viewPointZ = viewPointZ;
  flagWinPlane(view);
}

// A width of 0 is refused because the rectangle's aspect ratio divides by it. That ratio is
// measured on the screen, not in clip units: at a screen ratio of 0.5625, a 2 by 2 rectangle gives
// 0.5625, and one 1 wide and 2 high gives 1.125.
void GLProgram::setViewRect(int view, float x, float y, float width, float height, float aspect, float yOffset,
                            int fitType) {
  if (view < 0 || view >= static_cast<int>(views_.size()) || width == 0) return;
  fitViewRect(view, x, y, width, height, height * heightOverWidthOfScreen_ / width, aspect, yOffset, fitType);
}

// Common first step of an upload: shrinks the three sizes in place until they fit a texture, then
// stores them. The caller must compare them with what it passed in to learn whether the pixels
// need scaling. False means nothing usable is left and the stored size has not changed.
bool GLProgram::uploadFrameBase(int* width, int* height, int* stride) {
  hasFrame_ = true;
  int maxSize = gMaxTextureSizeOverride.load();
  if (maxSize <= 0) {
    GLint queried = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &queried);
    maxSize = queried;
  }
  // All three are halved together to keep the proportions: with a limit of 2048, a stride of 4096
  // and height of 2304 become 2048 and 1152. A limit of 0, from a query that gave no answer, skips
  // the loop instead of shrinking the frame to nothing.
  while (maxSize > 0 && (*stride > maxSize || *height > maxSize)) {
    *width = evenHalf(*width);
    *height = evenHalf(*height);
    *stride = evenHalf(*stride);
  }
  if (*width <= 0 || *height <= 0 || *stride <= 0) return false;
  if (*width != frameWidth_ || *height != frameHeight_ || *stride != frameStride_) {
    frameWidth_ = *width;
    frameHeight_ = *height;
    frameStride_ = *stride;
    updateTailor();
  }
  return true;
}

// The base class knows no pixel format, so it records the size and leaves the pixels to the
// subclass.
void GLProgram::uploadFrame(int width, int height, int stride, const uint8_t* const /*planes*/[3]) {
  uploadFrameBase(&width, &height, &stride);
}

// Makes no GL call, only flags each program; the new matrix goes out with the next draw().
void GLProgram::setFullRange(bool fullRange) {
  if (fullRange == fullRange_) return;
  fullRange_ = fullRange;
  for (auto& s : slots_) s.colourDirty = true;
}

// The program of this view must be current, since glUniform acts on the program in use. Programs
// keep their uniform values between draws, so a group is sent only after something flagged it, and
// its flag is cleared even where the shader lacks the uniform.
void GLProgram::sendUniforms(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  GLZoom& v = views_[static_cast<size_t>(view)];
  auto send1f = [](int32_t location, float value, const char* label) {
    if (location == -1) return;
    glUniform1f(location, value);
    if (label != nullptr) gl::checkGlError(label);
  };
  if (s.cropDirty) {
    send1f(s.texLeft, texLeft_, "glUniform1f for texLeft");
    send1f(s.texWidth, texWidth_, "glUniform1f for texWidth");
    send1f(s.texTop, texTop_, "glUniform1f for texTop");
    send1f(s.texHeight, texHeight_, nullptr);
    s.cropDirty = false;
  }
  if (s.backgroundDirty) {
    if (s.backgroundColor != -1) {
      glUniform4f(s.backgroundColor, backgroundColor_[0], backgroundColor_[1], backgroundColor_[2],
                  backgroundColor_[3]);
      gl::checkGlError("glUniform4f for vBackgroundColor");
    }
    s.backgroundDirty = false;
  }
  if (s.colourDirty) {
    const YuvConversion c = yuvConversion(fullRange_);
    // OpenGL ES 2 accepts only GL_FALSE for the transpose argument, which is why the matrix is
    // stored by columns.
    if (s.yuvToRgb != -1) glUniformMatrix3fv(s.yuvToRgb, 1, GL_FALSE, c.matrix);
    if (s.yuvOffset != -1) glUniform3fv(s.yuvOffset, 1, c.offset);
    gl::checkGlError("glUniform for the colour conversion");
    s.colourDirty = false;
  }
  if (s.screenRatioDirty) {
    send1f(s.heightOverWidthOfScreen, v.heightOverWidthOfScreen, "glUniform1f for HeightOverWidthOfScreen");
    s.screenRatioDirty = false;
  }
  if (s.angleDirty) {
    send1f(s.fAngle, v.fAngle, "glUniform1f for fAngle");
    s.angleDirty = false;
  }
  if (s.unfoldDirty) {
    if (s.unfoldPara != -1) {
      send1f(s.unfoldPara, v.unfoldPara, "glUniform1f for fFishEyeUnfoldPara");
      vutil::logPrint(vutil::kLogDebug, kTag, "[%p] Program[%d], unfoldPara = %f\n", static_cast<void*>(this), view,
                      static_cast<double>(v.unfoldPara));
    }
    s.unfoldDirty = false;
  }
  if (s.videoRatioDirty) {
    send1f(s.heightOverWidthOfVideo, heightOverWidthOfVideo_, "glUniform1f for heightOverWidthOfVideo");
    s.videoRatioDirty = false;
  }
  if (s.winPlaneDirty) {
    // A shader without a single one of these uniforms gets neither the log line nor the callback,
    // so the listener hears only of views that really use these values.
    if (s.alpha != -1 || s.beta != -1 || s.sizeOverPointZ != -1 || s.viewPointZ != -1 || s.projMode != -1 ||
        s.coefficient != -1) {
      send1f(s.alpha, v.alpha, "glUniform1f for WinPlaneAlpha");
      send1f(s.beta, v.beta, "glUniform1f for WinPlaneBeta");
      send1f(s.sizeOverPointZ, v.sizeOverPointZ, "glUniform1f for WinPlaneSize");
      send1f(s.viewPointZ, v.viewPointZ, "glUniform1f for WinPlanePointZ");
      if (s.projMode != -1) {
        glUniform1i(s.projMode, v.winPlaneProjMode);
        gl::checkGlError("glUniform1f for WinPlaneProjMode");
      }
      send1f(s.coefficient, v.coefficient, "glUniform1f for WinPlaneCoefficient");
      vutil::logPrint(vutil::kLogDebug, kTag,
                      "[%p] Program[%d], WinPlane Params: alpha = %f, beta = %f, viewPointZ = %f, sizeOverPointZ = "
                      "%f, projMode = %d, coefficient = %f\n",
                      static_cast<void*>(this), view, static_cast<double>(v.alpha), static_cast<double>(v.beta),
                      static_cast<double>(v.viewPointZ), static_cast<double>(v.sizeOverPointZ), v.winPlaneProjMode,
                      static_cast<double>(v.coefficient));
      if (onWinPlaneChanged_) onWinPlaneChanged_(v.alpha, v.beta, v.sizeOverPointZ, v.viewPointZ);
    }
    s.winPlaneDirty = false;
  }
}

// Texture unit 0 is for the mask and unit 1 for the blur. Returns 1, the last unit reserved, even
// when neither is bound, so the planes of a subclass land on the same units every time.
int GLProgram::bindTextures(int view) {
  const ProgramSlot& s = slots_[static_cast<size_t>(view)];
  if (maskTexture_ != 0 && blurTexture_ != 0) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, maskTexture_);
    if (s.texMask != -1) glUniform1i(s.texMask, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, blurTexture_);
    if (s.texBlur != -1) glUniform1i(s.texBlur, 1);
  } else if (s.texMask != -1) {
    // No blur to show (an ES 2 context, or no masked upload yet): the
    // shader's mask would read whatever texture unit 0 last held, often a
    // picture plane, and paint it over the picture. An empty unit reads as
    // 0, which masks nothing.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUniform1i(s.texMask, 0);
  }
  return 1;
}

// Advances each view by dt seconds. A transition comes before inertia and inertia before cruising;
// a view does one of them per draw. Returns whether a transition is still running. inertiaRan is
// only ever set to true, so the caller must start it at false.
bool GLProgram::stepViews(float dt, bool* inertiaRan) {
  bool transitionRan = false;
  // draw() has already stored the present time here, so this must not be called before that
  // assignment.
  const int64_t now = lastDrawTime_;
  for (int view = 0; view < static_cast<int>(views_.size()); ++view) {
    GLZoom& v = views_[static_cast<size_t>(view)];
    if (v.transition) {
      const bool done = v.transition->step(dt);
      if (!done) {
        transitionRan = true;
        continue;
      }
      // Read before the reset below destroys the transition that holds it; -1 means no mode is
      // waiting.
      const int target = v.transition->targetMode();
      v.transition.reset();
      if (target != -1 && target != option_.displayMode) {
        // The fold has ended: now the mode that waited for it is built,
        // which replaces every view (so the loop ends here).
        // The current mode becomes the target first, so that this build is
        // not taken for a new request to fold.
        option_.displayMode = target;
        // A copy, because BuildProgram() resets option_ on its way. The release() inside also sets
        // lastDrawTime_ to -1, so the first draw after the new mode starts counts no elapsed time.
        const GLDisplayOption next = option_;
        BuildProgram(&next);
        return transitionRan;
      }
      continue;
    }
    if (v.startTimeOfInertia >= 1) {
      if (stepInertia(view, now, dt)) *inertiaRan = true;
    } else if (cruise_) {
      HandleCruise(view, dt);
    }
  }
  return transitionRan;
}

// Draws one frame and returns what is moving: a transition before inertia before cruising, or
// idle.
int GLProgram::draw() {
  const int64_t now = vutil::steadyClockMs();
  const int64_t previous = lastDrawTime_;
  lastDrawTime_ = now;
  int status = kGLDrawIdle;
  // First draw after a build, a new transition or the start of a cruise: there is no earlier time
  // to measure from, so nothing is advanced and the views are only asked what is about to move.
  if (previous < 0) {
    bool transition = false;
    bool inertia = false;
    for (const auto& v : views_) {
      transition = transition || v.transition != nullptr;
      inertia = inertia || v.startTimeOfInertia > 0;
    }
    status = transition ? kGLDrawTransition : inertia ? kGLDrawInertia : cruise_ ? kGLDrawCruise : kGLDrawIdle;
  } else {
    // Milliseconds to seconds: draws 16 ms apart give 0.016.
    const float dt = static_cast<float>(now - previous) / 1000.0f;
    bool inertia = false;
    const bool transition = stepViews(dt, &inertia);
    status = transition ? kGLDrawTransition : inertia ? kGLDrawInertia : cruise_ ? kGLDrawCruise : kGLDrawIdle;
  }
  glClearColor(backgroundColor_[0], backgroundColor_[1], backgroundColor_[2], backgroundColor_[3]);
  // The depth test may be on because of the boxes. The quads lie at the same depth in every frame,
  // so without clearing depth a new frame would fail the default "less" test against the last one.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int view = 0; view < programCount(); ++view) {
    ProgramSlot& s = slots_[static_cast<size_t>(view)];
    GLZoom& v = views_[static_cast<size_t>(view)];
    if (s.handle == 0 || !v.hasQuad) continue;
    // -1 shows every view; any other value hides all views but that one.
    if (viewAlone_ != -1 && viewAlone_ != view) continue;
    glUseProgram(s.handle);
    gl::checkGlError("glUseProgram");
    // With unchanged geometry the buffers still hold the right data. The pointers must be set
    // again all the same, because all views share the attribute state; each glVertexAttribPointer
    // call takes the buffer bound at that moment. The stride of 8 is two floats.
    if (!s.buffersDirty) {
      glBindBuffer(GL_ARRAY_BUFFER, v.vertexBuffer);
      glVertexAttribPointer(static_cast<GLuint>(s.position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glBindBuffer(GL_ARRAY_BUFFER, v.texCoordBuffer);
      glVertexAttribPointer(static_cast<GLuint>(s.texCoords), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    } else {
      if (v.vertexBuffer == 0) {
        glGenBuffers(1, &v.vertexBuffer);
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] generate a vbo for vertexCoords: %u\n", static_cast<void*>(this),
                        v.vertexBuffer);
      }
      glBindBuffer(GL_ARRAY_BUFFER, v.vertexBuffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof v.vertices, v.vertices, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(s.position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      gl::checkGlError("glVertexAttribPointer iPositionHandle");
      glEnableVertexAttribArray(static_cast<GLuint>(s.position));
      // Reports the rectangle only when the geometry is sent again, not on every frame.
      if (onViewRect_) onViewRect_(v.x, v.y, v.width, v.height);
      if (v.texCoordBuffer == 0) {
        glGenBuffers(1, &v.texCoordBuffer);
        vutil::logPrint(vutil::kLogDebug, kTag, "[%p] generate a vbo for texCoords: %u\n", static_cast<void*>(this),
                        v.texCoordBuffer);
      }
      glBindBuffer(GL_ARRAY_BUFFER, v.texCoordBuffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(s.texCoords), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      gl::checkGlError("glVertexAttribPointer iTexCoordsHandle");
      glEnableVertexAttribArray(static_cast<GLuint>(s.texCoords));
      s.buffersDirty = false;
    }
    sendUniforms(view);
    bindTextures(view);
    gl::checkGlError("BindTexture");
    // A strip of four corners: bottom left, bottom right, top left, top right, going by
    // kTexCoords. The vertices of the view must come in the same order or the picture is twisted.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Drawn straight after the picture of view 0, so the boxes lie on top of it.
    if (view == 0 && hasBoxes()) {
      glUseProgram(boxModel_->boxProgramHandle);
      gl::checkGlError("glUseBoxProgram");
      if (boxModel_->border && boxModel_->border->ready()) boxModel_->border->draw();
      if (boxModel_->fill && boxModel_->fill->ready()) boxModel_->fill->draw();
    }
    // Waits until the GPU has finished this view, so the time it takes to render is spent inside
    // draw().
    glFinish();
  }
  return status;
}

// Takes the boxes out of the caller's vector and leaves it empty. They replace the previous set;
// an empty vector makes hasBoxes() false and so hides all boxes. May build the box program, which
// needs a current context.
void GLProgram::setBoxes(std::vector<GLBoxInfo>& boxes) {
  if (!boxModel_) boxModel_ = std::make_unique<GLBoxModel>();
  boxModel_->boxes = std::move(boxes);
  boxes.clear();
  updateBoxes(0);
}

bool GLProgram::hasBoxes() const {
  if (!boxModel_ || boxModel_->boxes.empty() || option_.displayMode != 0 || boxModel_->boxProgramHandle == 0) {
    return false;
  }
  return (boxModel_->border && boxModel_->border->ready()) || (boxModel_->fill && boxModel_->fill->ready());
}

// Rebuilds the box geometry from the stored boxes and the rectangle of the view. The points are
// computed for that rectangle, so they are out of date once it changes. Does nothing outside mode
// 0.
void GLProgram::updateBoxes(int view) {
  if (!boxModel_ || view < 0 || view >= static_cast<int>(views_.size()) || boxModel_->boxes.empty() ||
      option_.displayMode != 0) {
    return;
  }
  GLBoxModel& model = *boxModel_;
  // Built on the first call that has boxes. After a failure the handle stays 0, hasBoxes() keeps
  // the boxes from being drawn, and the next call tries again.
  if (model.boxProgramHandle == 0) {
    static constexpr const char* kBoxFragment =
        "#version 100\nprecision highp float;\nvarying vec4 rgba;\nvoid main() {\ngl_FragColor = rgba;\n}\n";
    static constexpr const char* kBoxVertex =
        "#version 100\nprecision highp float;\nattribute vec4 vBoxPosition;\nattribute vec4 vBoxRGB;\n"
        "varying vec4 rgba;\nvoid main() {\ngl_Position = vBoxPosition;\nrgba = vBoxRGB;\n}\n";
    model.boxProgramHandle = gl::createProgram(kBoxVertex, kBoxFragment);
    vutil::logPrint(vutil::kLogDebug, kTag, "[%p] boxProgramHandle = %u\n", static_cast<void*>(this),
                    model.boxProgramHandle);
    if (model.boxProgramHandle == 0) return;
    model.positionLocation = gl::attributeLocation(model.boxProgramHandle, "vBoxPosition");
    model.colorLocation = gl::attributeLocation(model.boxProgramHandle, "vBoxRGB");
  }
  int outlines = 0;
  int filled = 0;
  int lineWidth = 3;
  for (const GLBoxInfo& box : model.boxes) {
    if (box.kind == 0) {
      // All outlines share one line width, that of the first outline in the list.
      if (outlines == 0) lineWidth = box.lineWidth;
      ++outlines;
    } else if (box.kind == 1) {
      ++filled;
    }
    if (!blendEnabled_ && (box.color[3] < 1 || !box.text.empty())) {
      // Once for the life of the program object.
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_BLEND);
      // The setting stays on for everything drawn afterwards. Picture pixels are written with
      // alpha 1, so blending leaves them as they are.
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      blendEnabled_ = true;
    }
  }
  // Both kinds are counted first so that room is reserved before add() is called. A kind with no
  // boxes left is cleared, or its old boxes would stay on screen.
  if (outlines > 0) {
    if (!model.border) {
      model.border = std::make_unique<GLBoxModel::BorderBoxContext>(model.positionLocation, model.colorLocation);
    }
    model.border->setLineWidth(lineWidth);
    model.border->reserve(outlines);
  } else if (model.border) {
    model.border->clear();
  }
  if (filled > 0) {
    if (!model.fill) {
      model.fill = std::make_unique<GLBoxModel::FillBoxContext>(model.positionLocation, model.colorLocation);
    }
    model.fill->reserve(filled);
  } else if (model.fill) {
    model.fill->clear();
  }
  const GLZoom& v = views_[static_cast<size_t>(view)];
  for (const GLBoxInfo& box : model.boxes) {
    if (box.kind != 0 && box.kind != 1) continue;
    float points[8];
    for (int i = 0; i < 4; ++i) {
      // Box points run from -1 to 1 across the view and are moved into its rectangle. For x -0.5
      // and width 1, point -1 lands at -0.5, point 0 at 0 and point 1 at 0.5.
      points[2 * i] = v.width / 2 * box.points[2 * i] + v.x + v.width / 2;
      points[2 * i + 1] = v.height / 2 * box.points[2 * i + 1] + v.y + v.height / 2;
    }
    if (box.kind == 0) {
      model.border->add(points, box.color);
    } else {
      model.fill->add(points, box.color);
    }
  }
}

// ---- I420 ----

GLProgramI420::GLProgramI420() { GLProgram::resetGlState(); }

GLProgramI420::~GLProgramI420() = default;

// A new program for the same pixel format, with no options, views or textures taken over; it needs
// its own BuildProgram() and upload.
std::unique_ptr<GLProgram> GLProgramI420::clone() const { return std::make_unique<GLProgramI420>(); }

std::string GLProgramI420::textureUniformDeclarations() const {
  return "uniform sampler2D tex_y;\nuniform sampler2D tex_u;\nuniform sampler2D tex_v;\n";
}

// A luminance texture returns its byte in x. The 0.5 taken off here and the small chroma part of
// yuvOffset together make 128 / 255, so yuvConversion() must change along with these lines.
std::string GLProgramI420::textureSampling() const {
  return "yuv.x = texture2D(tex_y, tc0).x;\nyuv.y = texture2D(tex_u, tc0).x - 0.5;\n"
         "yuv.z = texture2D(tex_v, tc0).x - 0.5;\n";
}

void GLProgramI420::locateTextureUniforms(int view) {
  ProgramSlot& s = slots_[static_cast<size_t>(view)];
  s.texY = gl::uniformLocation(s.handle, "tex_y");
  s.texU = gl::uniformLocation(s.handle, "tex_u");
  s.texV = gl::uniformLocation(s.handle, "tex_v");
}

// Follows the base class, which keeps units 0 and 1: Y, U and V go to units 2, 3 and 4, and 4 is
// returned as the last one used.
int GLProgramI420::bindTextures(int view) {
  const int base = GLProgram::bindTextures(view);
  const ProgramSlot& s = slots_[static_cast<size_t>(view)];
  const int32_t locations[3] = {s.texY, s.texU, s.texV};
  for (int plane = 0; plane < 3; ++plane) {
    const int unit = base + 1 + plane;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    if (locations[plane] != -1) glUniform1i(locations[plane], unit);
  }
  return base + 3;
}

// Sizes go back to 0 together with the names, so the next upload allocates storage instead of
// updating a texture that has none.
void GLProgramI420::resetGlState() {
  GLProgram::resetGlState();
  for (auto& texture : textures_) texture = 0;
  for (auto& external : external_) external = false;
  for (auto& size : textureSizes_) size = {0, 0};
}

void GLProgramI420::useExternalTextures(int width, int height, int stride, const uint32_t planeTextures[3],
                                        uint32_t maskTexture, uint32_t blurTexture) {
  // Without plane names the whole call is dropped, and the mask, blur and size stay as they were.
  if (planeTextures == nullptr) return;
  for (int plane = 0; plane < 3; ++plane) {
    textures_[plane] = planeTextures[plane];
    external_[plane] = true;
  }
  GLProgram::useExternalTextures(width, height, stride, planeTextures, maskTexture, blurTexture);
}

// Expects chroma rows of half the luma stride and half as many of them. Textures are as wide as
// the stride, so padding columns are uploaded too. A missing plane drops the frame and the last
// picture stays.
void GLProgramI420::uploadFrame(int width, int height, int stride, const uint8_t* const planes[3]) {
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr) return;
  // Kept because uploadFrameBase() may overwrite both; a difference afterwards means the frame was
  // too large and its pixels must be scaled.
  const int pictureStride = stride;
  const int pictureHeight = height;
  if (!uploadFrameBase(&width, &height, &stride)) return;
  const uint8_t* source[3] = {planes[0], planes[1], planes[2]};
  // Holds the scaled planes until the end of the function. That is long enough, since GL copies
  // the pixels before its upload calls return.
  std::vector<uint8_t> scaled;
  if (frameStride_ != pictureStride || frameHeight_ != pictureHeight) {
    // Larger than the largest texture: scaled down to the halved size.
    Frame src;
    // The stride serves as the width, so padding is scaled with the picture and the shown part
    // keeps its share of the texture.
    src.SetWidth(pictureStride);
    src.SetHeight(pictureHeight);
    src.avFrame->format = AV_PIX_FMT_YUV420P;
    for (int i = 0; i < 3; ++i) {
      src.avFrame->data[i] = const_cast<uint8_t*>(planes[i]);
      src.avFrame->linesize[i] = i == 0 ? pictureStride : pictureStride / 2;
    }
    const size_t lumaSize = static_cast<size_t>(frameStride_) * static_cast<size_t>(frameHeight_);
    // Luma plus two quarter-size chroma planes: 1920 by 1080 needs 2073600 + 2 * 518400 = 3110400
    // bytes. Both sides are even after evenHalf(), so the quarters are exact.
    scaled.resize(lumaSize + 2 * (lumaSize / 4));
    uint8_t* dst[3] = {scaled.data(), scaled.data() + lumaSize, scaled.data() + lumaSize + lumaSize / 4};
    const int lines[3] = {frameStride_, frameStride_ / 2, frameStride_ / 2};
    const int converted = codec::scaleVideoFrame(src, frameStride_, frameHeight_, AV_PIX_FMT_YUV420P, dst, lines);
    // The planes belong to the caller; src only borrowed them and must not hold them when it is
    // destroyed.
    for (auto& data : src.avFrame->data) data = nullptr;
    if (converted != codec::kConvertOk) {
      vutil::logPrint(vutil::kLogError, "GLProgram", "[%p] scale frame failed when build texture.\n",
                      static_cast<void*>(this));
      return;
    }
    source[0] = dst[0];
    source[1] = dst[1];
    source[2] = dst[2];
  }
  // Rows are packed without padding to 4 bytes: a stride of 1918 gives chroma rows of 959 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int divisors[3] = {1, 2, 2};
  for (int plane = 0; plane < 3; ++plane) {
    if (textures_[plane] == 0 || external_[plane]) {
      // The caller's textures are never written into.
      textures_[plane] = 0;
      external_[plane] = false;
      glGenTextures(1, &textures_[plane]);
      vutil::logPrint(vutil::kLogDebug, "GLProgram", "[%p] glGenTextures[%d] = %u\n", static_cast<void*>(this), plane,
                      textures_[plane]);
      gl::checkGlError("glGenTextures");
      // No storage yet: the size test below then fails and glTexImage2D allocates it.
      textureSizes_[plane] = {0, 0};
    }
    glBindTexture(GL_TEXTURE_2D, textures_[plane]);
    gl::checkGlError("glBindTexture");
    const int planeWidth = frameStride_ / divisors[plane];
    const int planeHeight = frameHeight_ / divisors[plane];
    // A picture of the texture's own size only replaces its pixels: a new
    // storage per frame costs the driver an allocation and, while the last
    // draw still reads the old one, a copy.
    if (textureSizes_[plane][0] == planeWidth && textureSizes_[plane][1] == planeHeight) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, planeWidth, planeHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE, source[plane]);
      gl::checkGlError("glTexSubImage2D");
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, planeWidth, planeHeight, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   source[plane]);
      gl::checkGlError("glTexImage2D");
      textureSizes_[plane] = {planeWidth, planeHeight};
    }
    gl::setTexture2DefaultParameters();
  }
}

}  // namespace vmedia::render
