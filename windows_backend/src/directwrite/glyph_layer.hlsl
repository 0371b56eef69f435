// The colour layers of a glyph drawn into its bitmap: each layer's coverage
// mask, corrected for gamma and contrast as the monochrome sprites are, in
// the layer's colour, premultiplied. Written within what Wine's compiler
// takes (no bitwise operators, no `?:`).

cbuffer GlyphLayerTextureParams : register(b0) {
  int4 bounds;
  float4 run_color;
  float4 gamma_ratios;
  float grayscale_enhanced_contrast;
  float3 _pad;
};

Texture2D<float4> t_layer : register(t0);
SamplerState s_layer : register(s0);

struct LayerVertex {
  float4 position : SV_Position;
  float2 texcoord : TEXCOORD0;
};

// Four vertices from the index alone: (-1, 1), (3, 1), (-1, -3), (3, -3),
// texture coordinates from (0, 0) to (2, 2), so the viewport runs over 0..1.
LayerVertex glyph_layer_vertex(uint vertex_id : SV_VertexID) {
  float v = (float)vertex_id;
  float half_index = floor(v / 2.0);
  float w = 2.0 * half_index;
  float u = 2.0 * (v - 2.0 * half_index);
  LayerVertex output;
  output.texcoord = float2(u, w);
  output.position = float4(2.0 * u - 1.0, 1.0 - 2.0 * w, 0.0, 1.0);
  return output;
}

float4 glyph_layer_fragment(LayerVertex input) : SV_Target {
  float a = t_layer.Sample(s_layer, input.texcoord).r;
  float4 c = run_color;
  float4 g = gamma_ratios;
  float l = 0.30 * c.r + 0.59 * c.g + 0.11 * c.b;
  float s = grayscale_enhanced_contrast * saturate((0.75 - l) * 4.0);
  float enhanced = a * (s + 1.0) / (a * s + 1.0);
  float corrected = enhanced + enhanced * (1.0 - enhanced) * ((g.x * l + g.y) * enhanced + (g.z * l + g.w));
  float alpha = corrected * c.a;
  return float4(c.r * alpha, c.g * alpha, c.b * alpha, alpha);
}
