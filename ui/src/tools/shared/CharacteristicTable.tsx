import type { DiscoveredCharacteristic } from "../../types";

/** The discovered list, or the one line saying why it is empty. */
export function CharacteristicTable({ characteristics, emptyText }: { characteristics: readonly DiscoveredCharacteristic[]; emptyText: string }) {
  if (characteristics.length === 0) return <p className="text-xs text-gray-500 italic">{emptyText}</p>;
  return (
    <table className="w-full border-collapse font-mono text-xs">
      <thead>
        <tr className="text-left text-gray-500">
          <th className="pr-3 font-medium">UUID</th>
          <th className="pr-3 font-medium">Service</th>
          <th className="font-medium">Properties</th>
        </tr>
      </thead>
      <tbody>
        {characteristics.map((c, index) => (
          <tr key={`${index}:${c.uuid}`} className="border-t border-gray-200">
            <td className="pr-3 break-all">{c.uuid}</td>
            <td className="pr-3 break-all">{c.service}</td>
            <td>{c.props === "" ? "—" : c.props}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
