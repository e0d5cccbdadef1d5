// The application's typefaces, bundled with the page (no network fetch).
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/inter/wght-italic.css';
import '@fontsource/montserrat/500.css';
import '@fontsource/montserrat/600.css';
import '@fontsource/montserrat/700.css';
import '@fontsource/lekton/400.css';
import '@fontsource/lekton/700.css';
