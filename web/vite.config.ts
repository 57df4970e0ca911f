import { defineConfig } from 'vite';

// The pages go where the project's build asks (VELMORA_WEB_OUT), served by `velmora serve`.
export default defineConfig({
  base: '/',
  build: {
    outDir: process.env.VELMORA_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
  },
});
