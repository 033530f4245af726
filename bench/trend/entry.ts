// The trend chart benchmark's page code: the product's chart component and a bare uPlot chart,
// each holding the same series, built into one script for the browser.
import uPlot from "../../ui/node_modules/uplot/dist/uPlot.esm.js";
import "../../ui/node_modules/uplot/dist/uPlot.min.css";
import { TrendChart } from "../../ui/src/pages/shared/trendChart";
import {
  SampleStore,
  type SeriesDef,
} from "../../ui/src/pages/shared/trendSeries";

const WIDTH = 900;
const HEIGHT = 260;

function value(series: number, i: number): number {
  // Half the series whole numbers (steps), half floats (lines).
  return series % 2 === 0
    ? Math.round(50 + 40 * Math.sin(i / 90 + series))
    : 5 * Math.cos(i / 37 + series);
}

interface Bench {
  /** Adds the next sample to every series and redraws; resolves after the drawing. */
  step(): void;
  ready(): Promise<void>;
}

function product(box: HTMLElement, series: number, points: number): Bench {
  const store = new SampleStore(3_600_000, points);
  const t0 = Date.now() - points * 1000;
  let i = 0;
  const add = (): void => {
    const values = new Map<string, number>();
    for (let s = 0; s < series; s++) values.set(`s${String(s)}`, value(s, i));
    store.add(t0 + i * 1000, values);
    i++;
  };
  for (; i < points;) add();
  const defs: SeriesDef[] = Array.from({ length: series }, (_, s) => ({
    key: `s${String(s)}`,
    name: `s${String(s)}`,
    unit: "",
    step: s % 2 === 0,
    varType: 0,
  }));
  const chart = new TrendChart({
    store,
    defs,
    timezone: () => -3,
    live: true,
    windowMs: 3_600_000,
  });
  box.style.width = `${String(WIDTH)}px`;
  box.append(chart.element);
  chart.refresh();
  return {
    step() {
      add();
      chart.refresh();
    },
    ready: () =>
      new Promise((resolve) => {
        const wait = (): void => {
          if (box.querySelector("canvas") !== null) resolve();
          else setTimeout(wait, 20);
        };
        wait();
      }),
  };
}

function peer(box: HTMLElement, series: number, points: number): Bench {
  const t0 = Date.now() / 1000 - points;
  const xs: number[] = [];
  const ys: number[][] = Array.from({ length: series }, () => []);
  let i = 0;
  const add = (): void => {
    xs.push(t0 + i);
    ys.forEach((column, s) => column.push(value(s, i)));
    if (xs.length > points) {
      xs.shift();
      for (const column of ys) column.shift();
    }
    i++;
  };
  for (; i < points;) add();
  const stepped = uPlot.paths.stepped?.({ align: 1 });
  const plot = new uPlot(
    {
      width: WIDTH,
      height: HEIGHT,
      series: [
        {},
        ...ys.map((_, s) => ({
          stroke: "#14606e",
          width: 1.5,
          points: { show: false },
          ...(s % 2 === 0 && stepped !== undefined ? { paths: stepped } : {}),
        })),
      ],
    },
    [xs, ...ys],
    box,
  );
  return {
    step() {
      add();
      plot.batch(() => {
        plot.setData([xs, ...ys]);
      });
    },
    ready: () => Promise.resolve(),
  };
}

declare global {
  interface Window {
    trendBench: { product: typeof product; peer: typeof peer };
  }
}
window.trendBench = { product, peer };
