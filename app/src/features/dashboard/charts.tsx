// The chart library is loaded with the dashboard only, never with the first page.
import {
  ArcElement,
  BarController,
  BarElement,
  CategoryScale,
  Chart,
  DoughnutController,
  Filler,
  Legend,
  LineController,
  LineElement,
  LinearScale,
  PointElement,
  Tooltip,
} from "chart.js";
import { Bar, Doughnut, Line } from "react-chartjs-2";
import { axisOptions, gaugeData, gaugeOptions, type ChartData } from "./chartData";

Chart.register(ArcElement, BarController, BarElement, CategoryScale, DoughnutController, Filler, Legend, LineController, LineElement, LinearScale, PointElement, Tooltip);
Chart.defaults.font.family = '"Inter", ui-sans-serif, system-ui, sans-serif';
Chart.defaults.color = "#64748b";
// Axis figures in the Indian grouping, as every amount on the page.
Chart.defaults.locale = "en-IN";

export function BarChart({ data, label }: { data: ChartData; label: string }) {
  return (
    <div className="h-64" role="img" aria-label={label}>
      <Bar data={data} options={axisOptions()} />
    </div>
  );
}

export function LineChart({ data, label }: { data: ChartData; label: string }) {
  return (
    <div className="h-64" role="img" aria-label={label}>
      <Line data={data} options={axisOptions()} />
    </div>
  );
}

export function GaugeChart({ score, label }: { score: number; label: string }) {
  const g = gaugeData(score);
  return (
    <div className="relative h-48" role="img" aria-label={`${label}: ${g.shown}`}>
      <Doughnut data={g.data} options={gaugeOptions()} />
      <div className="pointer-events-none absolute inset-x-0 bottom-4 text-center">
        <p data-testid="gauge-score" className="text-4xl font-semibold text-navy tabular-nums" style={{ color: g.color }}>
          {g.shown}
        </p>
        <p className="text-xs text-muted">{label}</p>
      </div>
    </div>
  );
}
